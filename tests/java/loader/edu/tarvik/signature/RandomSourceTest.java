package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A broken /dev/urandom, as some containers have: a FIFO or /dev/null bound over it in a
 * private mount namespace of the child JVM (as root, with unshare). The class still loads,
 * whether it extracts its library or finds it installed, verify still answers, and sign throws
 * the library's own error about the random source rather than waiting or failing obscurely.
 */
class RandomSourceTest {
    private static final String BIND = "mount --bind \"$0\" /dev/urandom && exec \"$@\"";

    private Path scratch;

    @BeforeAll
    static void needsRootAndAMountNamespace() throws Exception {
        assumeTrue(new ProcessBuilder("unshare", "--mount", "true").start().waitFor() == 0,
                   "needs root and unshare (util-linux) to bind a file over /dev/urandom");
    }

    @BeforeEach
    void makeScratch() throws Exception {
        scratch = ChildJvm.scratch();
        ExtractionTest.dir(scratch, "empty", 0755);
        ExtractionTest.dir(scratch, "work", 0755);
        ExtractionTest.dir(scratch, "tmp", 0700);
        Process keygen = new ProcessBuilder(System.getProperty("pellacor.keygen"))
                .directory(scratch.resolve("work").toFile()).redirectErrorStream(true).start();
        String output = new String(keygen.getInputStream().readAllBytes());
        assertTrue(keygen.waitFor(60, TimeUnit.SECONDS), "pellacor-keygen hung");
        assertEquals(0, keygen.exitValue(), "pellacor-keygen failed: " + output);
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
    }

    static Stream<Arguments> brokenSources() {
        return Stream.of(
                arguments("a FIFO", true, "the jar alone", ChildJvm.FULL_JAR),
                arguments("a FIFO", true, "the library installed", ChildJvm.CLASSES_JAR),
                arguments("/dev/null", false, "the jar alone", ChildJvm.FULL_JAR),
                arguments("/dev/null", false, "the library installed", ChildJvm.CLASSES_JAR));
    }

    @ParameterizedTest(name = "{0} at /dev/urandom, {2}")
    @MethodSource("brokenSources")
    void theClassLoadsAndSignSaysWhatIsWrong(String source, boolean fifo, String how, Path jar)
            throws Exception {
        Path bound = Path.of("/dev/null");
        if (fifo) {
            bound = scratch.resolve("fifo");
            assertEquals(0, new ProcessBuilder("mkfifo", bound.toString()).start().waitFor());
        }
        String libraryPath = jar.equals(ChildJvm.FULL_JAR) ? scratch.resolve("empty").toString()
                : ChildJvm.LIBRARY.getParent().toString();
        List<String> lines = ChildJvm.run(
                List.of("unshare", "--mount", "--propagation", "private", "sh", "-c", BIND,
                        bound.toString()),
                scratch.resolve("work"), jar, List.of("-XX:-UsePerfData",
                        "-Djava.library.path=" + libraryPath,
                        "-Djava.io.tmpdir=" + scratch.resolve("tmp")), "sign");
        assertEquals(3, lines.size(), "lines: " + lines);
        assertTrue(lines.get(0).startsWith("loaded " + (jar.equals(ChildJvm.FULL_JAR)
                ? scratch.resolve("tmp") + "/pellacor-" : ChildJvm.LIBRARY.toString())),
                   "not loaded as expected: " + lines);
        assertEquals("verify false", lines.get(1));
        assertTrue(lines.get(2).startsWith("sign threw java.security.ProviderException: cannot"
                   + " sign: the random source /dev/urandom is not the kernel's random device"),
                   lines.get(2));
    }
}
