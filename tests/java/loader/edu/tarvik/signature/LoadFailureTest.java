package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What a child JVM gets for each way System.loadLibrary can fail, with an "installed" library
 * on java.library.path that is broken on purpose, or held by another class loader: the message
 * names the real cause, and a jar that carries a copy loads that copy instead.
 */
class LoadFailureTest {
    private static final boolean ON_X86 = System.getProperty("os.arch").equals("amd64");
    private static final boolean ON_DEBIAN = new java.io.File("/etc/debian_version").isFile();

    /** Makes the installed library of a case in `dir` (nothing, for none). */
    interface Installed {
        void put(Path dir) throws IOException;
    }

    private Path scratch;

    @BeforeEach
    void makeScratch() throws IOException {
        scratch = ChildJvm.scratch();
        ExtractionTest.dir(scratch, "installed", 0755);
        ExtractionTest.dir(scratch, "work", 0755);
        ExtractionTest.dir(scratch, "tmp", 0700);
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
    }

    private static void write(Path dir, byte[] content) throws IOException {
        Files.write(dir.resolve("libPellacor.so"), content);
    }

    private static byte[] built() throws IOException {
        return Files.readAllBytes(ChildJvm.LIBRARY);
    }

    /** The library as built, its ELF machine changed to another architecture's. */
    private static void otherArchitecture(Path dir) throws IOException {
        byte[] library = built();
        library[18] = (byte) (ON_X86 ? 183 : 62);
        library[19] = 0;
        write(dir, library);
    }

    /**
     * The library as built, its ELF header saying 32-bit and its machine the 32-bit one of this
     * machine's family (i386 beside x86-64, arm beside aarch64).
     */
    private static void otherWordWidth(Path dir) throws IOException {
        byte[] library = built();
        library[4] = 1;  // ELFCLASS32
        library[18] = (byte) (ON_X86 ? 3 : 40);
        library[19] = 0;
        write(dir, library);
    }

    /** The library as built, needing glibc 9.x wherever it needs a glibc version. */
    private static void futureGlibc(Path dir) throws IOException {
        String text = new String(built(), StandardCharsets.ISO_8859_1);
        write(dir, text.replace("GLIBC_2.", "GLIBC_9.").getBytes(StandardCharsets.ISO_8859_1));
    }

    /** What the JVM says for the library of another architecture, which the loader passes on. */
    private static final String OTHER_ARCH = "could not be loaded: *can't load "
            + (ON_X86 ? "AARCH64" : "AMD 64") + "*.so on a " + (ON_X86 ? "AMD 64" : "AARCH64")
            + "*platform*";
    /** What the JVM says for a 32-bit library of this machine's family. */
    private static final String OTHER_WIDTH = "could not be loaded: *can't load "
            + (ON_X86 ? "IA 32" : "ARM") + "*.so on a " + (ON_X86 ? "AMD 64" : "AARCH64")
            + "*platform*";
    private static final String NO_COPY = "and pellacor.jar carries no library for linux-";

    static Stream<Arguments> failures() {
        Path classes = ChildJvm.CLASSES_JAR;
        Path full = ChildJvm.FULL_JAR;
        String installed = "{S}/installed/libPellacor.so, found on java.library.path"
                + " ({S}/installed), ";
        String extracted = "loaded {S}/tmp/pellacor-*/libPellacor.so";
        return Stream.of(
                arguments("not installed, no copy in the jar", (Installed) d -> {}, classes,
                          1, List.of("refused *: it is not in java.library.path ({S}/installed), "
                                     + NO_COPY + (ON_X86 ? "x86_64" : System.getProperty("os.arch"))
                                     + " (it carries none)" + (ON_DEBIAN
                                     ? ": on Debian, install the package libpellacor-jni, where"
                                       + " Debian's JVMs look" : ""))),
                arguments("not installed, a copy in the jar", (Installed) d -> {}, full, 1,
                          List.of(extracted)),
                arguments("installed for another architecture, no copy",
                          (Installed) LoadFailureTest::otherArchitecture, classes, 1,
                          List.of("refused *: " + installed + OTHER_ARCH + ", " + NO_COPY + "*")),
                arguments("installed for 32 bits, no copy",
                          (Installed) LoadFailureTest::otherWordWidth, classes, 1,
                          List.of("refused *: " + installed + OTHER_WIDTH + ", " + NO_COPY + "*")),
                arguments("installed for 32 bits, a copy in the jar",
                          (Installed) LoadFailureTest::otherWordWidth, full, 1,
                          List.of(extracted)),
                arguments("installed for another architecture, a copy in the jar",
                          (Installed) LoadFailureTest::otherArchitecture, full, 1,
                          List.of(extracted)),
                arguments("installed, needing a newer glibc, no copy",
                          (Installed) LoadFailureTest::futureGlibc, classes, 1,
                          List.of("refused *: " + installed + "needs a newer C library than this"
                                  + " system has: *version `GLIBC_9.*' not found*, " + NO_COPY
                                  + "*")),
                arguments("two class loaders, no copy in the jar",
                          (Installed) d -> write(d, built()), classes, 2,
                          List.of("loaded {S}/installed/libPellacor.so",
                                  "refused *: " + installed + "is already loaded by another"
                                  + " class loader of this JVM, " + NO_COPY + "*. Only one class"
                                  + " loader of a JVM can hold a native library *: put"
                                  + " pellacor.jar on the server's shared class path *")),
                arguments("two class loaders, a copy in the jar",
                          (Installed) d -> write(d, built()), full, 2,
                          List.of("loaded {S}/installed/libPellacor.so", extracted)));
    }

    /** Whether `line` is `pattern`, where an asterisk stands for any text. */
    private static boolean matches(String line, String pattern) {
        List<String> literals = new ArrayList<>();
        for (String literal : pattern.split("\\*", -1)) {
            literals.add(Pattern.quote(literal));
        }
        return line.matches(String.join(".*", literals));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void theErrorNamesTheRealCause(String name, Installed installed, Path jar, int loaders,
                                   List<String> expected) throws Exception {
        installed.put(scratch.resolve("installed"));
        List<String> options = List.of("-XX:-UsePerfData",
                "-Djava.library.path=" + scratch.resolve("installed"),
                "-Djava.io.tmpdir=" + scratch.resolve("tmp"));
        String shared = scratch.resolve("jars").resolve(jar.getFileName()).toString();
        List<String> lines = loaders == 1
                ? ChildJvm.run(List.of(), scratch.resolve("work"), jar, options, "load")
                : ChildJvm.run(List.of(), scratch.resolve("work"), jar, options, "loaders",
                               "" + loaders, shared);
        assertEquals(expected.size(), lines.size(), "lines: " + lines);
        for (int i = 0; i < lines.size(); i++) {
            String pattern = expected.get(i).replace("{S}", scratch.toString());
            assertTrue(matches(lines.get(i), pattern),
                       "line " + i + " is\n  " + lines.get(i) + "\nnot\n  " + pattern);
        }
    }
}
