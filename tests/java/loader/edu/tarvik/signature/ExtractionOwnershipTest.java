package edu.tarvik.signature;

import static edu.tarvik.signature.ExtractionTest.FIX;
import static edu.tarvik.signature.ExtractionTest.RULE;
import static edu.tarvik.signature.ExtractionTest.extractUnder;
import static edu.tarvik.signature.ExtractionTest.loadedUnder;
import static edu.tarvik.signature.ExtractionTest.refused;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The extraction rules where ownership matters, run as root: directories owned by other users
 * (uids 65534 and 4243), and child JVMs that run as such a user through setpriv, or as root of a
 * user namespace of its own. Everything a child reads lies under /tmp, which every user may
 * enter, whatever folder the build is in.
 */
class ExtractionOwnershipTest {
    static final int OTHER = 65534;
    static final int SECOND = 4243;

    /** Whom a child JVM runs as. */
    enum User {
        ROOT(0), OTHER_USER(OTHER), SECOND_USER(SECOND),
        /** Root of a user namespace that maps it to SECOND: root's files show as overflow uid. */
        NAMESPACE_ROOT(SECOND);

        final int uid;

        User(int uid) {
            this.uid = uid;
        }

        List<String> prefix() {
            List<String> prefix = new ArrayList<>();
            if (this != ROOT) {
                prefix.addAll(List.of("setpriv", "--reuid=" + uid, "--regid=" + uid,
                                      "--clear-groups"));
            }
            if (this == NAMESPACE_ROOT) {
                prefix.addAll(List.of("unshare", "--user", "--map-root-user"));
            }
            return prefix;
        }
    }

    private Path scratch;

    @BeforeAll
    static void needsRootAndSetpriv() throws Exception {
        assumeTrue(ChildJvm.AS_ROOT, "needs root to own files as another user");
        assumeTrue(new ProcessBuilder("setpriv", "--version").start().waitFor() == 0,
                   "needs setpriv (util-linux) to run a JVM as another user");
    }

    @BeforeEach
    void makeScratch() throws IOException {
        scratch = ChildJvm.scratch();
        ExtractionTest.dir(scratch, "empty", 0755);
        ExtractionTest.dir(scratch, "work", 0755);
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
        ChildJvm.remove(inTmp(scratch));
    }

    /** A directory with this mode owned by `uid`. */
    static Path owned(Path scratch, String name, int uid, int mode) throws IOException {
        Path dir = ExtractionTest.dir(scratch, name, mode);
        Files.setAttribute(dir, "unix:uid", uid);
        Files.setAttribute(dir, "unix:gid", uid);
        Files.setAttribute(dir, "unix:mode", mode);  // chown clears the sticky bit on some systems
        return dir;
    }

    /** A directory right under /tmp for this scratch, removed with it. */
    private static Path inTmp(Path scratch) {
        return Path.of(scratch + "-own");
    }

    static Stream<Arguments> rules() {
        return Stream.of(
                arguments("owned by another user, 0755; JVM as root", User.ROOT, (Setup) s ->
                        extractUnder(owned(s, "theirs", OTHER, 0755)),
                        refused("under {S}/theirs (pellacor.tmpdir): {S}/theirs is owned by uid"
                                + " 65534 (mode 0755), neither root nor this user (uid 0); "
                                + RULE, FIX)),
                arguments("sticky, owned by another user, 1777; JVM as root", User.ROOT,
                        (Setup) s -> extractUnder(owned(s, "theirs", OTHER, 01777)),
                        refused("{S}/theirs is owned by uid 65534 (mode 1777)")),
                arguments("one's own, inside another user's 0755 directory", User.OTHER_USER,
                        (Setup) s -> {
                            owned(s, "theirs", SECOND, 0755);
                            return extractUnder(owned(s, "theirs/mine", OTHER, 0700));
                        }, refused("under {S}/theirs/mine (pellacor.tmpdir): {S}/theirs is owned"
                                   + " by uid 4243 (mode 0755), neither root nor this user (uid"
                                   + " 65534); " + RULE, FIX)),
                arguments("one's own, inside another user's sticky 1777 directory",
                        User.OTHER_USER, (Setup) s -> {
                            owned(s, "theirs", SECOND, 01777);
                            return extractUnder(owned(s, "theirs/mine", OTHER, 0700));
                        }, refused("{S}/theirs is owned by uid 4243 (mode 1777)", FIX)),
                arguments("sticky, owned by the JVM's user, 1777; JVM as that user",
                        User.OTHER_USER, (Setup) s ->
                        extractUnder(owned(s, "mine", OTHER, 01777)),
                        refused("{S}/mine is writable by group and others (mode 1777) and sticky"
                                + " but not root's")),
                arguments("one's own 0700, inside root's 0755 directory", User.OTHER_USER,
                        (Setup) s -> extractUnder(owned(s, "mine", OTHER, 0700)),
                        loadedUnder("mine")),
                arguments("one's own 0700, right inside root's sticky /tmp", User.OTHER_USER,
                        (Setup) s -> {
                            Path mine = Files.createDirectory(inTmp(s));
                            Files.setAttribute(mine, "unix:uid", OTHER);
                            Files.setAttribute(mine, "unix:mode", 0700);
                            return extractUnder(mine);
                        }, (ExtractionTest.Outcome) (s, line) ->
                                loadedUnder(inTmp(s).toString()).check(s, line)),
                arguments("sticky, owned by root, 1777; JVM as another user", User.OTHER_USER,
                        (Setup) s -> extractUnder(owned(s, "sticky", 0, 01777)),
                        loadedUnder("sticky")),
                arguments("root's sticky /tmp; JVM as another user", User.OTHER_USER,
                        (Setup) s -> List.of("-Djava.io.tmpdir=/tmp"), loadedUnder("/tmp")),
                arguments("owned by root, 0777; JVM as another user", User.OTHER_USER,
                        (Setup) s -> extractUnder(owned(s, "open", 0, 0777)),
                        refused("{S}/open is writable by group and others (mode 0777) and not"
                                + " sticky")),
                arguments("owned by root, 0755; JVM as another user, who cannot write there",
                        User.OTHER_USER, (Setup) s -> extractUnder(owned(s, "roots", 0, 0755)),
                        refused("{S}/roots (pellacor.tmpdir) is not a directory this user can"
                                + " make a directory in (java.nio.file.AccessDeniedException: ",
                                FIX)),
                arguments("root's /tmp seen from a user namespace, as the overflow uid",
                        User.NAMESPACE_ROOT, (Setup) s -> List.of("-Djava.io.tmpdir=/tmp"),
                        refused("under /tmp (java.io.tmpdir): / is owned by uid 65534 (mode ",
                                "neither root nor this user (uid 0): the overflow uid, which this"
                                + " user namespace shows for any owner outside it", FIX)));
    }

    /** Prepares a case under the scratch directory and gives the child JVM's options. */
    interface Setup {
        List<String> options(Path scratch) throws IOException;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rules")
    void onlyThisUserOrRootMayOwnTheDirectories(String name, User user, Setup setup,
                                                ExtractionTest.Outcome outcome) throws Exception {
        if (user == User.NAMESPACE_ROOT) {
            List<String> probe = new ArrayList<>(user.prefix());
            probe.add("true");
            assumeTrue(new ProcessBuilder(probe).start().waitFor() == 0,
                       "needs user namespaces that a user may make");
        }
        List<String> options = new ArrayList<>(List.of(
                "-XX:-UsePerfData", "-Djava.library.path=" + scratch.resolve("empty")));
        List<String> caseOptions = setup.options(scratch);
        if (caseOptions.stream().noneMatch(o -> o.startsWith("-Djava.io.tmpdir="))) {
            options.add("-Djava.io.tmpdir=" + owned(scratch, "tmp", user.uid, 0700));
        }
        options.addAll(caseOptions);
        String line = ChildJvm.single(ChildJvm.run(user.prefix(), scratch.resolve("work"),
                ChildJvm.FULL_JAR, options, "load"));
        outcome.check(scratch, line);
    }

    /**
     * The attack on a base inside another user's directory: that user swaps the base for a
     * directory of theirs, over and over, while JVMs of this user start. No JVM may load anything
     * or make anything there.
     */
    @Test
    void aSwapRacedByTheParentsOwnerNeverWins() throws Exception {
        Path theirs = owned(scratch, "theirs", SECOND, 0755);
        owned(scratch, "theirs/mine", OTHER, 0700);
        owned(scratch, "theirs/decoy", SECOND, 0777);
        List<String> racer = new ArrayList<>(User.SECOND_USER.prefix());
        // The base stays in place most of the time, so that a loader that passes it at all
        // goes on to extract, while the swaps come again and again.
        racer.addAll(List.of("sh", "-c", "i=0; while [ ! -e stop ] && [ $i -lt 100000 ]; do"
                + " sleep 0.01; mv mine aside; mv decoy mine; mv mine decoy; mv aside mine;"
                + " i=$((i+1)); done; echo $i > swaps"));
        Process swapper = new ProcessBuilder(racer).directory(theirs.toFile())
                .redirectErrorStream(true).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .start();
        List<String> lines = new ArrayList<>();
        try {
            for (int i = 0; i < 4; i++) {
                lines.add(ChildJvm.single(ChildJvm.run(User.OTHER_USER.prefix(),
                        scratch.resolve("work"), ChildJvm.FULL_JAR, List.of("-XX:-UsePerfData",
                        "-Djava.library.path=" + scratch.resolve("empty"),
                        "-Dpellacor.tmpdir=" + theirs.resolve("mine")), "load")));
            }
        } finally {
            Files.createFile(theirs.resolve("stop"));
            boolean stopped = swapper.waitFor(60, TimeUnit.SECONDS);
            swapper.destroyForcibly();
            assertTrue(stopped, "the swapper did not stop");
        }
        assertTrue(Integer.parseInt(Files.readString(theirs.resolve("swaps")).trim()) > 0,
                   "the swapper never swapped");
        for (String line : lines) {
            assertTrue(line.startsWith("refused "),
                       "extracted under a base another user swaps: " + line);
        }
        try (Stream<Path> made = Files.walk(theirs)) {
            assertEquals(List.of(), made.filter(p -> p.getFileName().toString()
                    .startsWith("pellacor-")).toList(), "made under the swapped base");
        }
    }
}
