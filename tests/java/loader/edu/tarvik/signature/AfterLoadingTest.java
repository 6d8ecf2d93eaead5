package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What a program can learn around loading: a second use after a failed load still says why the
 * first failed, and the jar's version as the README reads it, on the class path and the module
 * path alike, without initialising the class (no library could be loaded in these children).
 */
class AfterLoadingTest {
    private Path scratch;

    @BeforeEach
    void makeScratch() throws IOException {
        scratch = ChildJvm.scratch();
        ExtractionTest.dir(scratch, "empty", 0755);
        ExtractionTest.dir(scratch, "work", 0755);
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
    }

    private List<String> noLibrary() {
        return Arrays.asList("-XX:-UsePerfData", "-Djava.library.path=" + scratch.resolve("empty"),
                             "-Dpellacor.tmpdir=" + scratch.resolve("missing"));
    }

    @Test
    void aSecondUseAfterAFailedLoadSaysWhyTheFirstFailed() throws Exception {
        List<String> lines = ChildJvm.run(Arrays.<String>asList(), scratch.resolve("work"),
                                          ChildJvm.FULL_JAR, noLibrary(), "twice");
        assertEquals(2, lines.size(), "lines: " + lines);
        assertTrue(lines.get(0).startsWith("refused cannot load the native library Pellacor"),
                   lines.get(0));
        assertTrue(lines.get(1).startsWith("again java.lang.NoClassDefFoundError: Could not"
                + " initialize class edu.tarvik.signature.Pellacor | caused by"), lines.get(1));
        assertTrue(lines.get(1).contains("UnsatisfiedLinkError: cannot load the native library"
                + " Pellacor for "), "the first cause is not told: " + lines.get(1));
        assertTrue(lines.get(1).contains(scratch.resolve("missing") + " (pellacor.tmpdir) cannot"
                + " be used"), "the first failure's reason is not told: " + lines.get(1));
    }

    static Stream<Arguments> paths() {
        return Stream.of(arguments("class path", false, "package {V}", "module unnamed"),
                         arguments("module path", true, "package null", "module {V}"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("paths")
    void theVersionIsReadAsTheReadmeSays(String name, boolean modulePath, String packageLine,
                                         String moduleLine) throws Exception {
        // The version the build gave the library, which the jar must say too.
        String version = LibraryLoader.libraryVersion(ChildJvm.LIBRARY.toString());
        // A program of its own package, as an application's is: the package
        // edu.tarvik.signature is the jar's alone.
        Path program = scratch.resolve("work/PrintVersion.java");
        Files.write(program, Arrays.asList(
                "public class PrintVersion {",
                "    public static void main(String[] args) {",
                "        Class<?> c = edu.tarvik.signature.Pellacor.class;",
                "        String p = c.getPackage().getImplementationVersion();",
                "        System.out.println(\"package \" + p);",
                "        ModuleDescriptor d = c.getModule().getDescriptor();",
                "        String m = d == null ? \"unnamed\" : d.rawVersion().get();",
                "        System.out.println(\"module \" + m);",
                "    }",
                "}"), StandardCharsets.UTF_8);
        List<String> source = new ArrayList<>(Files.readAllLines(program, StandardCharsets.UTF_8));
        source.add(0, "import java.lang.module.ModuleDescriptor;");
        Files.write(program, source, StandardCharsets.UTF_8);
        List<String> command = new ArrayList<>(Arrays.asList(ChildJvm.JAVA, "-Xcheck:jni"));
        command.addAll(ChildJvm.nativeAccess());
        command.addAll(noLibrary());
        String jar = ChildJvm.FULL_JAR.toString();
        command.addAll(modulePath
                ? Arrays.asList("-p", jar, "--add-modules", "edu.tarvik.signature")
                : Arrays.asList("-cp", jar));
        command.add(program.toString());
        File log = File.createTempFile("child", ".log", scratch.toFile());
        Process child = new ProcessBuilder(command).directory(scratch.resolve("work").toFile())
                .redirectErrorStream(true).redirectOutput(log).start();
        try {
            assertTrue(child.waitFor(120, TimeUnit.SECONDS), "the child JVM hung");
        } finally {
            child.destroyForcibly();
        }
        List<String> lines = Files.readAllLines(log.toPath(), StandardCharsets.UTF_8);
        assertEquals(0, child.exitValue(), "the child failed: " + lines);
        assertEquals(Arrays.asList(packageLine.replace("{V}", version),
                                   moduleLine.replace("{V}", version)), lines);
    }
}
