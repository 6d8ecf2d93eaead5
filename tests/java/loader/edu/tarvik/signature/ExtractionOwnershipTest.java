package edu.tarvik.signature;

import static edu.tarvik.signature.ExtractionTest.loadedUnder;
import static edu.tarvik.signature.ExtractionTest.refused;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The extraction rules where ownership matters, run as root: directories owned by another user
 * (uid 65534), and child JVMs that run as that user through setpriv. Everything a child reads
 * lies under /tmp, which that user may enter, whatever folder the build is in.
 */
class ExtractionOwnershipTest {
    static final int OTHER = 65534;
    private static final List<String> AS_OTHER = List.of("setpriv", "--reuid=" + OTHER,
            "--regid=" + OTHER, "--clear-groups");

    /** Prepares a case under the scratch directory and gives the child JVM's options. */
    interface Setup {
        List<String> options(Path scratch) throws IOException;
    }

    private Path scratch;

    @BeforeAll
    static void needsRootAndSetpriv() throws Exception {
        assumeTrue(Files.readAllLines(Path.of("/proc/self/status")).stream()
                .anyMatch(l -> l.matches("Uid:\\s+0\\s+0.*")),
                   "needs root to own files as another user");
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
    }

    /** A directory with this mode owned by `uid`. */
    static Path owned(Path scratch, String name, int uid, int mode) throws IOException {
        Path dir = ExtractionTest.dir(scratch, name, mode);
        Files.setAttribute(dir, "unix:uid", uid);
        Files.setAttribute(dir, "unix:gid", uid);
        Files.setAttribute(dir, "unix:mode", mode);  // chown clears the sticky bit on some systems
        return dir;
    }

    static Stream<Arguments> rules() {
        return Stream.of(
                arguments("owned by another user, 0755; JVM as root", false, (Setup) s ->
                        ExtractionTest.extractUnder(owned(s, "theirs", OTHER, 0755)),
                        refused("under {S}/theirs (pellacor.tmpdir): it is owned by uid 65534,"
                                + " neither this user (uid 0) nor root")),
                arguments("sticky, owned by another user, 1777; JVM as root", false, (Setup) s ->
                        ExtractionTest.extractUnder(owned(s, "theirs", OTHER, 01777)),
                        refused("under {S}/theirs (pellacor.tmpdir): it is owned by uid 65534")),
                arguments("sticky, owned by the JVM's user, 1777; JVM as that user", true,
                        (Setup) s -> ExtractionTest.extractUnder(owned(s, "mine", OTHER, 01777)),
                        refused("under {S}/mine (pellacor.tmpdir): it is writable by group and"
                                + " others (mode 1777) and sticky but not owned by root")),
                arguments("owned by the JVM's user, 0700; JVM as that user", true, (Setup) s ->
                        ExtractionTest.extractUnder(owned(s, "mine", OTHER, 0700)),
                        loadedUnder("mine")),
                arguments("sticky, owned by root, 1777; JVM as another user", true, (Setup) s ->
                        ExtractionTest.extractUnder(owned(s, "sticky", 0, 01777)),
                        loadedUnder("sticky")),
                arguments("root's sticky /tmp; JVM as another user", true, (Setup) s ->
                        List.of("-Djava.io.tmpdir=/tmp"), loadedUnder("/tmp")),
                arguments("owned by root, 0777; JVM as another user", true, (Setup) s ->
                        ExtractionTest.extractUnder(owned(s, "open", 0, 0777)),
                        refused("under {S}/open (pellacor.tmpdir): it is writable by group and"
                                + " others (mode 0777) and not sticky")),
                arguments("owned by root, 0755; JVM as another user, who cannot write there",
                        true, (Setup) s -> ExtractionTest.extractUnder(owned(s, "roots", 0, 0755)),
                        refused("could not be loaded from a new directory under {S}/roots",
                                "AccessDeniedException")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("rules")
    void onlyThisUserOrRootMayOwnTheDirectory(String name, boolean asOther, Setup setup,
                                              ExtractionTest.Outcome outcome) throws Exception {
        List<String> options = new ArrayList<>(List.of(
                "-XX:-UsePerfData", "-Djava.library.path=" + scratch.resolve("empty")));
        List<String> caseOptions = setup.options(scratch);
        if (caseOptions.stream().noneMatch(o -> o.startsWith("-Djava.io.tmpdir="))) {
            options.add("-Djava.io.tmpdir=" + owned(scratch, "tmp", asOther ? OTHER : 0, 0700));
        }
        options.addAll(caseOptions);
        String line = ChildJvm.single(ChildJvm.run(asOther ? AS_OTHER : List.of(),
                scratch.resolve("work"), ChildJvm.FULL_JAR, options, "load"));
        outcome.check(scratch, line);
    }
}
