package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Where pellacor.jar extracts its library, in child JVMs of this user with no library installed:
 * only under a directory no other user can rename entries in, judged where it really is.
 */
class ExtractionTest {
    /** Prepares a case under the scratch directory and gives the child JVM's options. */
    interface Setup {
        List<String> options(Path scratch) throws Exception;
    }

    /** Checks the child's line; scratch is where the case was prepared. */
    interface Outcome {
        void check(Path scratch, String line) throws IOException;
    }

    private Path scratch;

    @BeforeEach
    void makeScratch() throws IOException {
        scratch = ChildJvm.scratch();
        Files.createDirectory(scratch.resolve("empty"));
        Files.createDirectory(scratch.resolve("work"));
        Files.setAttribute(scratch.resolve("work"), "unix:mode", 0755);
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
    }

    static Path dir(Path scratch, String name, int mode) throws IOException {
        Path dir = Files.createDirectories(scratch.resolve(name));
        Files.setAttribute(dir, "unix:mode", mode);
        return dir;
    }

    static List<String> extractUnder(Object dir) {
        return List.of("-D" + LibraryLoader.EXTRACT_DIR_PROPERTY + "=" + dir);
    }

    /** Loaded from a new pellacor-* directory right under `base`, which is left as it was. */
    static Outcome loadedUnder(String base) {
        return (scratch, line) -> {
            Path dir = scratch.resolve(base);
            assertTrue(line.matches("loaded " + dir
                                    + "/pellacor-[0-9]+-[0-9]+-[0-9]+-[0-9]+/libPellacor\\.so"),
                       "not loaded from a new directory under " + dir + ": " + line);
            if (!dir.equals(Path.of("/tmp"))) {
                try (Stream<Path> left = Files.list(dir)) {
                    assertEquals(List.of(), left.filter(p -> p.getFileName().toString()
                            .startsWith("pellacor-")).toList(), "left behind");
                }
            }
        };
    }

    /** Refused with a message that says each of `parts`, with {S} standing for the scratch. */
    static Outcome refused(String... parts) {
        return (scratch, line) -> {
            assertTrue(line.startsWith("refused cannot load the native library Pellacor for "),
                       "not refused: " + line);
            for (String part : parts) {
                String expected = part.replace("{S}", scratch.toString());
                assertTrue(line.contains(expected), "does not say '" + expected + "': " + line);
            }
        };
    }

    static final String FIX = "set -Dpellacor.tmpdir=DIR to a directory of yours that only you"
            + " can write, below directories only root or you can write, or install"
            + " libPellacor.so on java.library.path";
    static final String RULE = "every directory from / down to the base must belong to root or to"
            + " this user, and only a sticky directory of root's may be writable by its group or by"
            + " others: anyone who may write to one of them could put a library of their own where"
            + " the copy is extracted";

    static Stream<Arguments> rules() {
        return Stream.of(
                arguments("java.io.tmpdir of one's own, 0700", (Setup) s -> List.of(
                        "-Djava.io.tmpdir=" + dir(s, "own", 0700)), loadedUnder("own")),
                arguments("pellacor.tmpdir of one's own, 0755", (Setup) s ->
                        extractUnder(dir(s, "own", 0755)), loadedUnder("own")),
                arguments("root's sticky /tmp", (Setup) s -> List.of("-Djava.io.tmpdir=/tmp"),
                          loadedUnder("/tmp")),
                arguments("writable by everyone, 0777", (Setup) s ->
                        extractUnder(dir(s, "open", 0777)), refused(
                        "refused to extract under {S}/open (pellacor.tmpdir): {S}/open is"
                        + " writable by group and others (mode 0777) and not sticky; " + RULE,
                        FIX)),
                arguments("java.io.tmpdir writable by everyone", (Setup) s -> List.of(
                        "-Djava.io.tmpdir=" + dir(s, "open", 0777)),
                        refused("under {S}/open (java.io.tmpdir)", "mode 0777", FIX)),
                arguments("writable by its group, 0770", (Setup) s ->
                        extractUnder(dir(s, "shared", 0770)),
                        refused("{S}/shared is writable by its group or by a user or group named"
                                + " in its access control list (mode 0770) and not sticky", FIX)),
                arguments("0700, but writable by another user through its access control"
                        + " list", (Setup) s -> {
                            Path own = dir(s, "own", 0700);
                            assumeTrue(new File("/usr/bin/setfacl").canExecute(),
                                       "needs setfacl (Debian package acl)");
                            Process setfacl = new ProcessBuilder("setfacl", "-m", "u:4242:rwx",
                                    own.toString()).inheritIO().start();
                            assertEquals(0, setfacl.waitFor(), "setfacl failed");
                            return extractUnder(own);
                        }, refused("{S}/own is writable by its group or by a user or group named"
                                   + " in its access control list (mode 0770)", FIX)),
                arguments("relative: the working directory", (Setup) s -> extractUnder("."),
                          loadedUnder("work")),
                arguments("relative: a directory below it", (Setup) s -> {
                    dir(s, "work/below", 0700);
                    return extractUnder("below");
                }, loadedUnder("work/below")),
                arguments("a symbolic link to a directory of one's own", (Setup) s -> {
                    Path link = s.resolve("link");
                    Files.createSymbolicLink(link, dir(s, "own", 0700));
                    return extractUnder(link);
                }, loadedUnder("own")),
                arguments("a symbolic link to a directory writable by everyone", (Setup) s -> {
                    Path link = s.resolve("link");
                    Files.createSymbolicLink(link, dir(s, "open", 0777));
                    return extractUnder(link);
                }, refused("under {S}/open, the directory that {S}/link (pellacor.tmpdir) leads"
                           + " to: {S}/open is writable by group and others (mode 0777)", FIX)),
                arguments("a symbolic link, in a safe directory, to one inside an unsafe one",
                        (Setup) s -> {
                            dir(s, "open", 0777);
                            Path link = dir(s, "safe", 0755).resolve("link");
                            Files.createSymbolicLink(link, dir(s, "open/own", 0700));
                            return extractUnder(link);
                        }, refused("under {S}/open/own, the directory that {S}/safe/link"
                                   + " (pellacor.tmpdir) leads to: {S}/open is writable by group"
                                   + " and others (mode 0777)", FIX)),
                arguments("one's own, inside a directory writable by everyone", (Setup) s -> {
                    dir(s, "open", 0777);
                    return extractUnder(dir(s, "open/own", 0700));
                }, refused("under {S}/open/own (pellacor.tmpdir): {S}/open is writable by group"
                           + " and others (mode 0777) and not sticky; " + RULE, FIX)),
                arguments("one's own, inside a directory writable by its group, 0775",
                        (Setup) s -> {
                            dir(s, "team", 0775);
                            return extractUnder(dir(s, "team/own", 0700));
                        }, refused("under {S}/team/own (pellacor.tmpdir): {S}/team is writable"
                                   + " by its group or by a user or group named in its access"
                                   + " control list (mode 0775) and not sticky", FIX)),
                arguments("one's own, two levels inside a directory writable by its group",
                        (Setup) s -> {
                            dir(s, "team", 0770);
                            dir(s, "team/mid", 0755);
                            return extractUnder(dir(s, "team/mid/own", 0700));
                        }, refused("under {S}/team/mid/own (pellacor.tmpdir): {S}/team is"
                                   + " writable by its group", FIX)),
                arguments("one's own, inside a sticky directory writable by everyone, the"
                        + " test's user's (accepted only if that is root)", (Setup) s -> {
                            dir(s, "sticky", 01777);
                            return extractUnder(dir(s, "sticky/own", 0700));
                        }, ChildJvm.AS_ROOT ? loadedUnder("sticky/own") : refused(
                        "{S}/sticky is writable by group and others (mode 1777) and sticky but"
                        + " not root's")),
                arguments("a directory that does not exist", (Setup) s ->
                        extractUnder(s.resolve("missing")),
                        refused("{S}/missing (pellacor.tmpdir) cannot be used", "NoSuchFile",
                                FIX)),
                arguments("a file", (Setup) s -> extractUnder(Files.createFile(s.resolve("f"))),
                          refused("{S}/f (pellacor.tmpdir) is not a directory; " + FIX)),
                arguments("/proc, where no directory can be made", (Setup) s ->
                        extractUnder("/proc"), refused("/proc (pellacor.tmpdir) is not a"
                        + " directory this user can make a directory in (", FIX)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rules")
    void theBundledLibraryIsExtractedOnlyWhereNoOtherUserCanSwapIt(String name, Setup setup,
                                                                   Outcome outcome)
            throws Exception {
        List<String> options = new ArrayList<>(List.of(
                "-XX:-UsePerfData", "-Djava.library.path=" + scratch.resolve("empty")));
        List<String> caseOptions = setup.options(scratch);
        if (caseOptions.stream().noneMatch(o -> o.startsWith("-Djava.io.tmpdir="))) {
            options.add("-Djava.io.tmpdir=" + dir(scratch, "tmp", 0700));
        }
        options.addAll(caseOptions);
        String line = ChildJvm.single(ChildJvm.run(List.of(), scratch.resolve("work"),
                                                   ChildJvm.FULL_JAR, options, "load"));
        outcome.check(scratch, line);
    }
}
