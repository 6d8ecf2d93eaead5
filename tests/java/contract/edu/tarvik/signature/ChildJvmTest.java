package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.RandomAccessFile;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What only a process of its own shows: its exit, its random source and its memory. Each case
 * runs {@link SigningChild} in a new JVM with this JVM's library path, in this working directory.
 */
class ChildJvmTest {
    /** Generous: each child takes a few seconds; this only catches one that never ends. */
    private static final long CHILD_LIMIT_SECONDS = 60;

    private static List<String> childCommand(String maxHeap, String... arguments) {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Xcheck:jni");
        command.add("-XX:-UsePerfData");
        command.add("-Xmx" + maxHeap);
        command.add("-XX:ErrorFile=" + Path.of("hs_err_%p.log").toAbsolutePath());
        command.add("-Djava.library.path=" + System.getProperty("java.library.path"));
        // The native access the test's own JVM was given for the class path.
        for (String option : System.getProperty("pellacor.nativeAccess", "").split(" ")) {
            if (!option.isEmpty()) {
                command.add(option);
            }
        }
        command.add("-cp");
        command.add(location(SigningChild.class) + ":" + location(Pellacor.class));
        command.add(SigningChild.class.getName());
        command.addAll(List.of(arguments));
        return command;
    }

    private static String location(Class<?> type) {
        try {
            return Path.of(type.getProtectionDomain().getCodeSource().getLocation().toURI())
                    .toString();
        } catch (java.net.URISyntaxException e) {
            throw new IllegalStateException(e);
        }
    }

    /** A child JVM, started under `prefix` (a command that runs the rest), stderr into stdout. */
    private static Process start(List<String> prefix, String... arguments) throws IOException {
        return startWithHeap("64m", prefix, arguments);
    }

    /** A child JVM as start() makes it, with `maxHeap` (-Xmx) for its heap. */
    private static Process startWithHeap(String maxHeap, List<String> prefix,
            String... arguments) throws IOException {
        List<String> command = new ArrayList<>(prefix);
        command.addAll(childCommand(maxHeap, arguments));
        return new ProcessBuilder(command).redirectErrorStream(true).start();
    }

    private static CompletableFuture<String> output(Process child) {
        return output(child, null, new CompletableFuture<>());
    }

    /** All the child prints; `seen` completes when it prints a line that starts with `prefix`. */
    private static CompletableFuture<String> output(Process child, String prefix,
            CompletableFuture<Void> seen) {
        return CompletableFuture.supplyAsync(() -> {
            StringBuilder text = new StringBuilder();
            try (BufferedReader in = new BufferedReader(new InputStreamReader(
                    child.getInputStream(), StandardCharsets.UTF_8))) {
                for (String line = in.readLine(); line != null; line = in.readLine()) {
                    text.append(line).append('\n');
                    if (prefix != null && line.startsWith(prefix)) {
                        seen.complete(null);
                    }
                }
            } catch (IOException e) {
                text.append("cannot read the child's output: ").append(e);
            }
            seen.complete(null);
            return text.toString();
        });
    }

    private static String finish(Process child, CompletableFuture<String> output)
            throws Exception {
        boolean ended = child.waitFor(CHILD_LIMIT_SECONDS, TimeUnit.SECONDS);
        if (!ended) {
            child.destroyForcibly().waitFor();
        }
        String text = output.get(10, TimeUnit.SECONDS);
        assertTrue(ended, "the child JVM did not end within " + CHILD_LIMIT_SECONDS + " s:\n"
                + text);
        assertFalse(text.toLowerCase().contains("warning"), "the child JVM warned:\n" + text);
        return text;
    }

    /**
     * Ends every child still running, and waits for each: a test that fails part way must not
     * leave child JVMs signing after it (they loop until told to stop, or until they exit).
     */
    private static void destroy(List<Process> children) throws InterruptedException {
        for (Process child : children) {
            child.destroyForcibly();
        }
        for (Process child : children) {
            child.waitFor(CHILD_LIMIT_SECONDS, TimeUnit.SECONDS);
        }
    }

    /** Why a cross build's JVM starts no child JVM. */
    private static final String NO_CHILD_JVMS = "a cross build's JVM starts no child JVM: under"
            + " qemu-user one takes minutes, and i386's java runs only through its sysroot's"
            + " dynamic linker";

    private static boolean isEmulated() {
        // A cross build's JVM forks through vfork (see tests/CMakeLists.txt).
        return "VFORK".equals(System.getProperty("jdk.lang.Process.launchMechanism"));
    }

    /**
     * Threads keep signing while the JVM runs a slow exit handler and then exits. The generator
     * must stay usable until the process is gone (exit_while_signing.cpp does the same where
     * no JVM waits for threads in native code).
     */
    @Test
    void aJvmThatExitsWhileThreadsSignDoesNotCrash() throws Exception {
        assumeTrue(!isEmulated(), NO_CHILD_JVMS);
        TestKeys.install(TestKeys.standard());
        int threads = 2 * Runtime.getRuntime().availableProcessors();
        List<Process> children = new ArrayList<>();
        try {
            List<CompletableFuture<String>> outputs = new ArrayList<>();
            for (int run = 0; run < 4; run++) {
                Process child = start(List.of(), "exit-while-signing", "" + threads);
                children.add(child);
                outputs.add(output(child));
            }
            for (int run = 0; run < children.size(); run++) {
                String text = finish(children.get(run), outputs.get(run));
                assertEquals(0, children.get(run).exitValue(),
                        "run " + run + " crashed:\n" + text);
            }
        } finally {
            destroy(children);
        }
    }

    /**
     * A signature array of 1 GiB that starts with a valid signature: verify reads only the key's
     * signature length of it, so it copies no more into native memory, and the process's peak
     * resident memory (VmHWM) barely moves. The child touches every page of the array first.
     */
    @Test
    void verifyCopiesNoMoreOfASignatureArrayThanTheKeysSignatureLength() throws Exception {
        assumeTrue(!isEmulated(), NO_CHILD_JVMS);
        TestKeys.install(TestKeys.standard());
        Process child = startWithHeap("1400m", Collections.<String>emptyList(),
                "verify-large-signature");
        String text = finish(child, output(child));
        assertEquals(0, child.exitValue(), text);
        Matcher rise = Pattern.compile("verified true; the peak rose by (\\d+) KiB").matcher(text);
        assertTrue(rise.find(), text);
        // A whole copy would add 1048576 KiB.
        assertTrue(Long.parseLong(rise.group(1)) < 64 * 1024, text);
    }

    private static boolean canReplaceDevices() throws Exception {
        if (!"root".equals(System.getProperty("user.name"))) {
            return false;
        }
        try {
            Process probe = new ProcessBuilder("unshare", "-m", "true").redirectErrorStream(true)
                    .start();
            probe.getInputStream().readAllBytes();
            return probe.waitFor(10, TimeUnit.SECONDS) && probe.exitValue() == 0;
        } catch (IOException noUnshare) {
            return false;
        }
    }

    interface Replacement {
        /** Makes the file to bind over /dev/urandom; null means a device named in the row. */
        Path make(Path directory) throws Exception;
    }

    /** What a broken container may have at /dev/urandom. */
    static Stream<Arguments> brokenRandomSources() {
        return Stream.of(
                Arguments.of("/dev/null, which ends at once", "character device 1:3",
                        (Replacement) directory -> Path.of("/dev/null")),
                Arguments.of("/dev/zero, which never ends but gives only zeros",
                        "character device 1:5", (Replacement) directory -> Path.of("/dev/zero")),
                Arguments.of("a regular file of 64 bytes", "it is a regular file",
                        (Replacement) directory -> {
                            Path file = directory.resolve("not-random");
                            Files.write(file, new byte[64]);
                            return file;
                        }),
                Arguments.of("a FIFO with no writer", "it is a FIFO",
                        (Replacement) directory -> {
                            Path fifo = directory.resolve("random-fifo");
                            Files.deleteIfExists(fifo);
                            Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString())
                                    .inheritIO().start();
                            assertTrue(mkfifo.waitFor(10, TimeUnit.SECONDS)
                                    && mkfifo.exitValue() == 0);
                            return fifo;
                        }));
    }

    /**
     * In a mount namespace of its own, /dev/urandom replaced: the first sign, and the one after
     * it, fail at once with ProviderException naming the random source, instead of reading for
     * ever (or seeding from zeros).
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("brokenRandomSources")
    void aRandomSourceThatIsNotTheKernelsFailsSigning(String name, String cause,
            Replacement replacement) throws Exception {
        assumeTrue(!isEmulated(), NO_CHILD_JVMS);
        assumeTrue(canReplaceDevices(),
                "needs root and `unshare -m` to bind a file over /dev/urandom privately");
        TestKeys.install(TestKeys.standard());
        Path source = replacement.make(Path.of("").toAbsolutePath());
        List<String> prefix = List.of("unshare", "-m", "--propagation", "private", "sh", "-c",
                "mount --bind \"$0\" /dev/urandom && exec \"$@\"", source.toString());
        Process child = start(prefix, "sign-fails-twice");
        String text;
        try {
            text = finish(child, output(child));
        } finally {
            destroy(List.of(child));
        }

        assertEquals(0, child.exitValue(), text);
        long refusals = text.lines()
                .filter(line -> line.startsWith("ProviderException: cannot sign: the random "
                        + "source /dev/urandom") && line.contains(cause))
                .count();
        assertEquals(2, refusals, "both calls must fail, naming the source and `" + cause
                + "`:\n" + text);
    }

    /** 32 digits of the key file's text of `number` (n, e, p, q: 0 to 3), from its `from`th. */
    private static byte[] digitsOf(String keyText, int number, int from) {
        BigInteger value = TestKeys.components(keyText).get(number);
        String hex = String.format("%X", value);
        int at = keyText.indexOf(hex.substring(0, 32));
        assertTrue(at > 0, "the number's digits are in the key file");
        return keyText.substring(at + from, at + from + 32).getBytes(StandardCharsets.US_ASCII);
    }

    /** Rewrites the key file in place in 64-byte writes, so readers see it grow as they read. */
    private static void rewriteInPlace(byte[] content, long millis) throws IOException {
        long end = System.nanoTime() + millis * 1_000_000;
        while (System.nanoTime() < end) {
            try (FileChannel file = FileChannel.open(TestKeys.KEY_FILE, StandardOpenOption.WRITE,
                    StandardOpenOption.TRUNCATE_EXISTING)) {
                for (int at = 0; at < content.length; at += 64) {
                    file.write(ByteBuffer.wrap(content, at, Math.min(64, content.length - at)));
                }
            }
        }
    }

    /** Readable, writable mappings of `pid`, as [start, end) pairs. */
    private static List<long[]> writableMappings(long pid) throws IOException {
        List<long[]> ranges = new ArrayList<>();
        for (String line : Files.readAllLines(Path.of("/proc/" + pid + "/maps"))) {
            String[] fields = line.split("\\s+");
            String[] bounds = fields[0].split("-");
            if (!fields[1].startsWith("rw") || bounds[0].length() > 12) {
                continue;  // not writable, or above what a long seek reaches ([vsyscall])
            }
            ranges.add(new long[] {Long.parseUnsignedLong(bounds[0], 16),
                Long.parseUnsignedLong(bounds[1], 16)});
        }
        return ranges;
    }

    /** How often `needle` occurs in the writable memory of `pid`. */
    private static int occurrences(long pid, byte[] needle) throws IOException {
        int found = 0;
        byte[] chunk = new byte[1 << 20];
        try (RandomAccessFile memory = new RandomAccessFile("/proc/" + pid + "/mem", "r")) {
            for (long[] range : writableMappings(pid)) {
                for (long at = range[0]; at < range[1]; at += chunk.length - needle.length + 1) {
                    int length = (int) Math.min(chunk.length, range[1] - at);
                    try {
                        memory.seek(at);
                        memory.readFully(chunk, 0, length);
                    } catch (IOException unreadable) {
                        break;  // a guard page or a mapping that went away
                    }
                    found += count(chunk, length, needle);
                    if (length < chunk.length) {
                        break;
                    }
                }
            }
        }
        return found;
    }

    private static int count(byte[] haystack, int length, byte[] needle) {
        int found = 0;
        outer:
        for (int i = 0; i + needle.length <= length; i++) {
            for (int j = 0; j < needle.length; j++) {
                if (haystack[i + j] != needle[j]) {
                    continue outer;
                }
            }
            found++;
        }
        return found;
    }

    /**
     * While threads sign, the key file is rewritten in place, so that reads see it grow. Once
     * they stop, no digit run of p may be left anywhere in the child's memory: every buffer that
     * held the key's text was wiped before it was freed. The child never reads the key file
     * itself, so any copy there is the library's.
     */
    @Test
    void noCopyOfTheKeyTextOutlivesTheCallsThatReadIt() throws Exception {
        assumeTrue(!isEmulated(), NO_CHILD_JVMS);
        String keyText = TestKeys.standard();
        byte[] content = keyText.getBytes(StandardCharsets.US_ASCII);
        // Early digits of n, which every partial read holds, and digits of p, the secret.
        byte[] digitsOfN = digitsOf(keyText, 0, 64);
        byte[] digitsOfP = digitsOf(keyText, 2, 0);
        TestKeys.install(keyText);
        Process child = start(List.of(), "sign-until-told");
        CompletableFuture<Void> stopped = new CompletableFuture<>();
        CompletableFuture<String> output = output(child, "stopped after", stopped);
        try {
            rewriteInPlace(content, 3000);
            TestKeys.install(keyText);
            OutputStream toChild = child.getOutputStream();
            toChild.write("stop\n".getBytes(StandardCharsets.US_ASCII));
            toChild.flush();
            stopped.get(CHILD_LIMIT_SECONDS, TimeUnit.SECONDS);
            int copiesOfN;
            int copiesOfP;
            try {
                copiesOfN = occurrences(child.pid(), digitsOfN);
                copiesOfP = occurrences(child.pid(), digitsOfP);
            } catch (IOException denied) {
                assumeTrue(false, "cannot read the child's memory: " + denied);
                return;
            }
            toChild.close();
            String text = finish(child, output);
            assertTrue(text.contains("stopped after"), text);
            assertEquals("0 of n, 0 of p", copiesOfN + " of n, " + copiesOfP + " of p",
                    "copies of 32 digits of the key text left in the child's memory ("
                    + text.strip() + ")");
        } finally {
            destroy(List.of(child));
        }
    }
}
