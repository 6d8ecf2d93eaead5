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
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The properties that choose the library file, the diagnostic that says which was loaded, and
 * the warning for an installed library of another version than the jar's; each in a child JVM
 * with the library as built installed in {S}/installed.
 */
class LibraryChoiceTest {
    private Path scratch;

    @BeforeEach
    void makeScratch() throws IOException {
        scratch = ChildJvm.scratch();
        for (String name : new String[] {"installed", "other", "work"}) {
            ExtractionTest.dir(scratch, name, 0755);
        }
        ExtractionTest.dir(scratch, "tmp", 0700);
        Files.copy(ChildJvm.LIBRARY, scratch.resolve("installed/libPellacor.so"));
        String text = new String(Files.readAllBytes(ChildJvm.LIBRARY), StandardCharsets.ISO_8859_1);
        String other = text.replaceFirst("PELLACOR-VERSION [0-9]", "PELLACOR-VERSION 0");
        assertTrue(!other.equals(text), "the library as built carries no version note");
        Files.write(scratch.resolve("other/libPellacor.so"),
                    other.getBytes(StandardCharsets.ISO_8859_1));
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
    }

    static Stream<Arguments> choices() {
        String jarCopy = "loaded {S}/tmp/pellacor-*/libPellacor.so";
        return Stream.of(
                arguments("installed, by default", "installed", Arrays.asList(),
                          Arrays.asList("loaded {S}/installed/libPellacor.so")),
                arguments("the jar's copy first", "installed", Arrays.asList(
                          "-Dpellacor.preferBundled=true"), Arrays.asList(jarCopy)),
                arguments("a named file", "installed", Arrays.asList(
                          "-Dpellacor.library={S}/other/libPellacor.so"),
                          Arrays.asList("Pellacor: warning: {S}/other/libPellacor.so (named by"
                                  + " -Dpellacor.library) is version 0.*, while pellacor.jar is"
                                  + " version *: install the library of the jar's version, or set"
                                  + " -Dpellacor.preferBundled=true*",
                                  "loaded {S}/other/libPellacor.so")),
                arguments("a named file that is not there", "installed", Arrays.asList(
                          "-Dpellacor.library={S}/missing.so"), Arrays.asList("refused cannot"
                          + " load the native library Pellacor for linux-*: {S}/missing.so, named"
                          + " by -Dpellacor.library, could not be loaded: *")),
                arguments("said, with the debug property", "installed", Arrays.asList(
                          "-Dpellacor.debug=true"), Arrays.asList("Pellacor: loaded"
                          + " {S}/installed/libPellacor.so (version *), found on"
                          + " java.library.path, which wins over pellacor.jar's copy unless"
                          + " -Dpellacor.preferBundled=true",
                          "loaded {S}/installed/libPellacor.so")),
                arguments("the jar's copy, said", "installed", Arrays.asList(
                          "-Dpellacor.debug=true", "-Dpellacor.preferBundled=true"),
                          Arrays.asList("Pellacor: loaded {S}/tmp/pellacor-*/libPellacor.so,"
                                  + " pellacor.jar's copy for linux-*, as -Dpellacor.preferBundled"
                                  + "=true puts it first", jarCopy)),
                arguments("installed of another version", "other", Arrays.asList(),
                          Arrays.asList("Pellacor: warning: {S}/other/libPellacor.so (found on"
                                  + " java.library.path, which wins *) is version 0*",
                                  "loaded {S}/other/libPellacor.so")));
    }

    private static boolean matches(String line, String pattern) {
        StringBuilder regex = new StringBuilder();
        for (String literal : pattern.split("\\*", -1)) {
            regex.append(regex.length() == 0 ? "" : ".*").append(java.util.regex.Pattern.quote(
                    literal));
        }
        return line.matches(regex.toString());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("choices")
    void theChosenFileIsLoadedAndSaid(String name, String installed, List<String> caseOptions,
                                      List<String> expected) throws Exception {
        List<String> options = new ArrayList<>(Arrays.asList("-XX:-UsePerfData",
                "-Djava.library.path=" + scratch.resolve(installed),
                "-Djava.io.tmpdir=" + scratch.resolve("tmp")));
        for (String option : caseOptions) {
            options.add(option.replace("{S}", scratch.toString()));
        }
        List<String> command = ChildJvm.command(scratch.resolve("work"), ChildJvm.FULL_JAR,
                                                options, "load");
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
        assertEquals(expected.size(), lines.size(), "lines: " + lines);
        for (int i = 0; i < lines.size(); i++) {
            String pattern = expected.get(i).replace("{S}", scratch.toString());
            assertTrue(matches(lines.get(i), pattern),
                       "line " + i + " is\n  " + lines.get(i) + "\nnot\n  " + pattern);
        }
    }
}
