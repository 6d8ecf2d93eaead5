package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.File;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * What extraction leaves behind: nothing after a load; after a JVM killed while it extracted, a
 * 0700 directory that the next load under the same base removes; and never anything of a live
 * JVM, of another user, a link or a file that only has a loader's name.
 */
class ResidueTest {
    private Path scratch;
    private Path base;

    @BeforeEach
    void makeScratch() throws IOException {
        scratch = ChildJvm.scratch();
        ExtractionTest.dir(scratch, "empty", 0755);
        ExtractionTest.dir(scratch, "work", 0755);
        base = ExtractionTest.dir(scratch, "base", 0700);
    }

    @AfterEach
    void removeScratch() throws IOException {
        ChildJvm.remove(scratch);
    }

    private List<String> options() {
        return Arrays.asList("-XX:-UsePerfData", "-Djava.library.path=" + scratch.resolve("empty"),
                             "-Dpellacor.tmpdir=" + base);
    }

    /** The names of the base's entries that begin as a loader's directory does. */
    private List<String> loaderEntries() throws IOException {
        List<String> names = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
            for (Path entry : entries) {
                if (entry.getFileName().toString().startsWith("pellacor-")) {
                    names.add(entry.getFileName().toString());
                }
            }
        }
        Collections.sort(names);
        return names;
    }

    private String load(List<String> prefix) throws Exception {
        return ChildJvm.single(ChildJvm.run(prefix, scratch.resolve("work"), ChildJvm.FULL_JAR,
                                            options(), "load"));
    }

    @Test
    void aJvmKilledWhileExtractingLeavesA0700DirectoryThatTheNextLoadRemoves() throws Exception {
        List<String> command = ChildJvm.command(scratch.resolve("work"), ChildJvm.FULL_JAR,
                                                options(), "load");
        List<Integer> modes = new ArrayList<>();
        for (int kill = 0; kill < 20 && loaderEntries().isEmpty(); kill++) {
            Process child = new ProcessBuilder(command).directory(scratch.resolve("work").toFile())
                    .redirectErrorStream(true).redirectOutput(new File("/dev/null")).start();
            try {
                for (long end = System.nanoTime() + 60_000_000_000L; System.nanoTime() < end
                        && child.isAlive(); ) {
                    List<String> seen = loaderEntries();
                    if (!seen.isEmpty()) {
                        try {
                            modes.add((Integer) Files.getAttribute(base.resolve(seen.get(0)),
                                    "unix:mode", LinkOption.NOFOLLOW_LINKS) & 07777);
                        } catch (java.nio.file.NoSuchFileException goneAlready) {
                            continue;  // removed by its loader between the listing and now
                        }
                        break;
                    }
                }
            } finally {
                child.destroyForcibly();  // SIGKILL
                assertTrue(child.waitFor(60, TimeUnit.SECONDS), "the child did not end");
            }
        }
        assertFalse(modes.isEmpty(), "no extraction directory was ever seen");
        for (int mode : modes) {
            assertEquals("700", Integer.toOctalString(mode), "an extraction directory's mode");
        }
        List<String> left = loaderEntries();
        assumeTrue(!left.isEmpty(), "no kill of 20 came while a directory existed");
        String line = load(Collections.<String>emptyList());
        assertTrue(line.startsWith("loaded " + base + "/pellacor-"), line);
        assertEquals(Collections.emptyList(), loaderEntries(), "left after the next load");
    }

    @Test
    void theNextLoadRemovesOnlyWhatDeadLoadersOfThisUserLeft() throws Exception {
        Path dead = Files.createDirectory(base.resolve("pellacor-999991-7-5-1"));
        Files.createFile(dead.resolve(LibraryLoader.LOCK));
        Files.write(dead.resolve("libPellacor.so"), new byte[] {1});
        Path diedBeforeItsLock = Files.createDirectory(base.resolve("pellacor-999992-7-5-1"));
        Path live = Files.createDirectory(base.resolve("pellacor-999993-7-5-1"));
        Files.write(live.resolve("libPellacor.so"), new byte[] {1});
        Path somethingElse = Files.createDirectory(base.resolve("pellacor-999994-7-5-1"));
        Files.createFile(somethingElse.resolve(LibraryLoader.LOCK));
        Files.createFile(somethingElse.resolve("notes"));
        Path target = Files.createDirectory(scratch.resolve("target"));
        Files.createFile(target.resolve(LibraryLoader.LOCK));
        Files.createSymbolicLink(base.resolve("pellacor-999995-7-5-1"), target);
        Files.createFile(base.resolve("pellacor-999996-7-5-1"));
        List<String> kept = new ArrayList<>(Arrays.asList("pellacor-999993-7-5-1",
                "pellacor-999994-7-5-1", "pellacor-999995-7-5-1", "pellacor-999996-7-5-1"));
        if (ChildJvm.AS_ROOT) {
            Path theirs = Files.createDirectory(base.resolve("pellacor-999997-7-5-1"));
            Files.createFile(theirs.resolve(LibraryLoader.LOCK));
            Files.setAttribute(theirs.resolve(LibraryLoader.LOCK), "unix:uid", 4243);
            Files.setAttribute(theirs, "unix:uid", 4243);
            kept.add("pellacor-999997-7-5-1");
        }
        try (FileChannel channel = FileChannel.open(live.resolve(LibraryLoader.LOCK),
                StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
             FileLock held = channel.lock()) {
            String line = load(Collections.<String>emptyList());
            assertTrue(line.startsWith("loaded " + base + "/pellacor-"), line);
            assertTrue(held.isValid());
        }
        assertEquals(kept, loaderEntries());
        assertTrue(Files.exists(live.resolve("libPellacor.so")), "a live loader's library");
        assertTrue(Files.exists(target.resolve(LibraryLoader.LOCK)), "a link's target");
        assertTrue(Files.exists(somethingElse.resolve("notes")));
        assertFalse(Files.exists(diedBeforeItsLock));
    }

    /** A dead process that had the child's pid left a directory: the child removes it. */
    @Test
    void aDeadProcessWithThisPidLeavesNothingBehind() throws Exception {
        // The shell's pid is the JVM's, after exec; its start time is not 1.
        List<String> prefix = Arrays.asList("sh", "-c", "mkdir \"$0/pellacor-$$-1-5-1\" && touch"
                + " \"$0/pellacor-$$-1-5-1/pellacor.lock\" && exec \"$@\"", base.toString());
        String line = load(prefix);
        assertTrue(line.startsWith("loaded " + base + "/pellacor-"), line);
        assertEquals(Collections.emptyList(), loaderEntries(), "left behind");
    }

    /** Names taken by a file and by a link to a directory are passed over, and left alone. */
    @Test
    void aTakenNameIsPassedOverForTheNext() throws Exception {
        Path target = Files.createDirectory(scratch.resolve("target"));
        Files.createFile(base.resolve("pellacor-1-2-3-1"));
        Files.createSymbolicLink(base.resolve("pellacor-1-2-3-2"), target);
        LibraryLoader.Extraction made = LibraryLoader.newDirectory(base, "pellacor-1-2-3-",
                                                                   "pellacor.tmpdir");
        try {
            assertEquals(base.resolve("pellacor-1-2-3-3"), made.directory);
            assertEquals("700", Integer.toOctalString((Integer) Files.getAttribute(
                    made.directory, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 07777));
            assertTrue(made.lock.isOpen());
        } finally {
            made.lock.close();
        }
        assertTrue(Files.isRegularFile(base.resolve("pellacor-1-2-3-1"),
                                       LinkOption.NOFOLLOW_LINKS));
        assertTrue(Files.isSymbolicLink(base.resolve("pellacor-1-2-3-2")));
        assertEquals(Collections.emptyList(), listing(target));
    }

    private static List<Path> listing(Path dir) throws IOException {
        List<Path> entries = new ArrayList<>();
        try (DirectoryStream<Path> stream = Files.newDirectoryStream(dir)) {
            for (Path entry : stream) {
                entries.add(entry);
            }
        }
        return entries;
    }

    /**
     * JVMs that extract under one base at the same time, each from several class loaders, clean
     * up after the dead while the others' directories are in use: every load must succeed.
     */
    @Test
    void loadersExtractingAtOnceNeverRemoveEachOthersDirectories() throws Exception {
        // A dead loader's directory, so that every JVM has residue to remove as it starts.
        Files.createFile(Files.createDirectory(base.resolve("pellacor-999991-7-5-1"))
                                 .resolve(LibraryLoader.LOCK));
        String shared = scratch.resolve("jars").resolve(ChildJvm.FULL_JAR.getFileName())
                .toString();
        List<String> command = ChildJvm.command(scratch.resolve("work"), ChildJvm.FULL_JAR,
                                                options(), "loaders", "4", shared);
        List<Process> children = new ArrayList<>();
        List<File> logs = new ArrayList<>();
        try {
            for (int i = 0; i < 6; i++) {
                File log = File.createTempFile("child", ".log", scratch.toFile());
                logs.add(log);
                children.add(new ProcessBuilder(command).directory(scratch.resolve("work")
                        .toFile()).redirectErrorStream(true).redirectOutput(log).start());
            }
            for (Process child : children) {
                assertTrue(child.waitFor(120, TimeUnit.SECONDS), "a child JVM hung");
            }
        } finally {
            for (Process child : children) {
                child.destroyForcibly();
            }
        }
        for (int i = 0; i < children.size(); i++) {
            List<String> lines = Files.readAllLines(logs.get(i).toPath());
            assertEquals(0, children.get(i).exitValue(), "a child failed: " + lines);
            assertEquals(4, lines.size(), "lines: " + lines);
            for (String line : lines) {
                assertTrue(line.matches("loaded " + base
                           + "/pellacor-[0-9]+-[0-9]+-[0-9]+-[0-9]+/libPellacor\\.so"), line);
            }
        }
        assertEquals(Collections.emptyList(), loaderEntries(), "left behind");
    }
}
