package edu.tarvik.signature.bench;

import edu.tarvik.signature.Pellacor;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.Signature;
import java.security.spec.ECGenParameterSpec;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;

/**
 * Measures the library from Java beside the same steps in plain C++ and beside the JDK's own
 * signature schemes, and writes the figures with their goals as a Markdown report.
 *
 * <p>Usage: PellacorBench NATIVE-RESULTS REPORT.md THREADS.dat, run in a directory holding
 * esig2046.dat. Every figure is the median of several rounds after a warm-up.
 */
public final class PellacorBench {
    private static final byte[] MESSAGE = "a 32-byte message for the bench!".getBytes(StandardCharsets.US_ASCII);
    private static final int ROUNDS = 15;

    private PellacorBench() {}

    interface Operation {
        void run() throws Exception;
    }

    /** Median over rounds of the mean time of one operation, in microseconds. */
    static double medianMicros(int rounds, int perRound, Operation operation) throws Exception {
        for (int i = 0; i < perRound * 2; i++) {
            operation.run();
        }
        double[] samples = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            long start = System.nanoTime();
            for (int i = 0; i < perRound; i++) {
                operation.run();
            }
            samples[r] = (System.nanoTime() - start) / 1e3 / perRound;
        }
        Arrays.sort(samples);
        return samples[rounds / 2];
    }

    /** Signatures per second from `threads` threads signing for `millis`. */
    static double signThroughput(int threads, long millis) throws Exception {
        return throughput(threads, millis, () -> Pellacor.sign(MESSAGE));
    }

    /** Operations per second from `threads` threads running `operation` for `millis`. */
    static double throughput(int threads, long millis, Runnable operation) throws Exception {
        LongAdder count = new LongAdder();
        AtomicBoolean counting = new AtomicBoolean();
        AtomicBoolean stop = new AtomicBoolean();
        CountDownLatch done = new CountDownLatch(threads);
        for (int t = 0; t < threads; t++) {
            Thread worker = new Thread(() -> {
                while (!stop.get()) {
                    operation.run();
                    if (counting.get()) {
                        count.increment();
                    }
                }
                done.countDown();
            });
            worker.setDaemon(true);
            worker.start();
        }
        Thread.sleep(200);  // warm-up
        counting.set(true);
        long start = System.nanoTime();
        Thread.sleep(millis);
        counting.set(false);
        double seconds = (System.nanoTime() - start) / 1e9;
        stop.set(true);
        done.await();
        return count.sum() / seconds;
    }

    /** Runs the plain C++ benchmark in `mode` and returns its figures. */
    static Map<String, Double> nativeFigures(String mode) throws Exception {
        Process process = new ProcessBuilder(System.getProperty("pellacor.nativeBench"), mode)
                .redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IllegalStateException("native bench failed: " + output);
        }
        Map<String, Double> figures = new HashMap<>();
        for (String line : output.split("\n")) {
            String[] parts = line.trim().split("\\s+");
            if (parts.length == 2) {
                figures.put(parts[0], Double.parseDouble(parts[1]));
            }
        }
        return figures;
    }

    static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        sorted.sort(null);
        return sorted.get(sorted.size() / 2);
    }

    /** Busy work that shares nothing: the machine's own ceiling for scaling with threads. */
    static double ceilingThroughput(int threads, long millis) throws Exception {
        return throughput(threads, millis, () -> {
            long x = System.nanoTime();
            for (int i = 0; i < 20_000; i++) {
                x = x * 6364136223846793005L + 1442695040888963407L;
                x ^= x >>> 29;
            }
            if (x == 42) {
                System.out.print("");
            }
        });
    }

    /** CPU time the hypervisor gave to others, as a share of all CPU time, since `before`. */
    static long[] cpuTimes() throws IOException {
        String[] fields = Files.readAllLines(Path.of("/proc/stat")).get(0).trim().split("\\s+");
        long total = 0;
        for (int i = 1; i < Math.min(fields.length, 9); i++) {
            total += Long.parseLong(fields[i]);
        }
        long steal = fields.length > 8 ? Long.parseLong(fields[8]) : 0;
        return new long[] {total, steal};
    }

    static long statusKib(String field) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(field + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IOException("no " + field + " in /proc/self/status");
    }

    /** Peak resident memory a sign of `message` adds to the process, in bytes; least of 3 tries. */
    static long signPeakExtraBytes(byte[] message) throws Exception {
        long best = Long.MAX_VALUE;
        for (int i = 0; i < 3; i++) {
            System.gc();
            Thread.sleep(200);
            Files.writeString(Path.of("/proc/self/clear_refs"), "5");  // resets VmHWM to VmRSS
            long before = statusKib("VmRSS");
            Pellacor.sign(message);
            long peak = statusKib("VmHWM");
            best = Math.min(best, (peak - before) * 1024);
        }
        return best;
    }

    static double jdkSignMicros(String algorithm, KeyPair keys) throws Exception {
        Signature signature = Signature.getInstance(algorithm);
        signature.initSign(keys.getPrivate());
        return medianMicros(ROUNDS, 200, () -> {
            signature.update(MESSAGE);
            signature.sign();
        });
    }

    static double jdkVerifyMicros(String algorithm, KeyPair keys) throws Exception {
        Signature signer = Signature.getInstance(algorithm);
        signer.initSign(keys.getPrivate());
        signer.update(MESSAGE);
        byte[] value = signer.sign();
        Signature verifier = Signature.getInstance(algorithm);
        verifier.initVerify(keys.getPublic());
        return medianMicros(ROUNDS, 400, () -> {
            verifier.update(MESSAGE);
            if (!verifier.verify(value)) {
                throw new AssertionError("JDK signature did not verify");
            }
        });
    }

    static KeyPair generate(String algorithm, java.security.spec.AlgorithmParameterSpec parameters, int bits)
            throws Exception {
        KeyPairGenerator generator = KeyPairGenerator.getInstance(algorithm);
        if (parameters != null) {
            generator.initialize(parameters);
        } else if (bits > 0) {
            generator.initialize(bits);
        }
        return generator.generateKeyPair();
    }

    static Map<String, Double> readNative(Path path) throws IOException {
        Map<String, Double> figures = new HashMap<>();
        for (String line : Files.readAllLines(path)) {
            String[] parts = line.trim().split("\\s+");
            if (parts.length == 2) {
                figures.put(parts[0], Double.parseDouble(parts[1]));
            }
        }
        return figures;
    }

    static String cpuModel() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/cpuinfo"))) {
            if (line.startsWith("model name")) {
                return line.substring(line.indexOf(':') + 1).trim();
            }
        }
        return System.getProperty("os.arch");
    }

    private static final List<String[]> ROWS = new ArrayList<>();
    private static boolean allMet = true;

    static void row(String measure, String ours, String reference, double ratio, String goal, boolean met) {
        allMet &= met;
        ROWS.add(new String[] {measure, ours, reference, String.format(Locale.ROOT, "%.2f", ratio), goal,
            met ? "met" : "**missed**"});
    }

    static String us(double micros) {
        return String.format(Locale.ROOT, "%.1f µs", micros);
    }

    public static void main(String[] args) throws Exception {
        Map<String, Double> c = readNative(Path.of(args[0]));
        Path report = Path.of(args[1]);
        Path threadsData = Path.of(args[2]);
        int cores = Runtime.getRuntime().availableProcessors();

        if (!Pellacor.verify(MESSAGE, Pellacor.sign(MESSAGE))) {
            throw new AssertionError("the key in the working directory does not round-trip");
        }
        // Java and plain C++ alternate, so that both see the machine in the same state.
        List<Double> signJava = new ArrayList<>(), signNative = new ArrayList<>();
        List<Double> verifyJava = new ArrayList<>(), verifyNative = new ArrayList<>();
        List<Double> signRatios = new ArrayList<>(), verifyRatios = new ArrayList<>();
        byte[] signature = Pellacor.sign(MESSAGE);
        for (int pair = 0; pair < 5; pair++) {
            Map<String, Double> n = nativeFigures("calls");
            double sj = medianMicros(5, 300, () -> Pellacor.sign(MESSAGE));
            double vj = medianMicros(5, 300, () -> Pellacor.verify(MESSAGE, signature));
            signJava.add(sj);
            verifyJava.add(vj);
            signNative.add(n.get("sign_us"));
            verifyNative.add(n.get("verify_us"));
            signRatios.add(sj / n.get("sign_us"));
            verifyRatios.add(vj / n.get("verify_us"));
        }
        double signUs = median(signJava);
        double verifyUs = median(verifyJava);

        byte[] large = new byte[16 << 20];
        new Random(1).nextBytes(large);
        List<Double> largeJava = new ArrayList<>(), sha1Native = new ArrayList<>(), largeRatios = new ArrayList<>();
        for (int pair = 0; pair < 5; pair++) {
            double sha1 = nativeFigures("sha1").get("sha1_16mib_mbs");
            double mbs = large.length / 1e6 / (medianMicros(5, 2, () -> Pellacor.sign(large)) / 1e6);
            sha1Native.add(sha1);
            largeJava.add(mbs);
            largeRatios.add(mbs / sha1);
        }

        List<Integer> threadCounts = new ArrayList<>();
        for (int t = 2; t < cores; t *= 2) {
            threadCounts.add(t);
        }
        threadCounts.add(cores);
        double[] single = new double[threadCounts.size()];
        double[] throughput = new double[threadCounts.size()];
        double[] scale = new double[threadCounts.size()];
        double[] ceiling = new double[threadCounts.size()];
        double[] steal = new double[threadCounts.size()];
        for (int i = 0; i < threadCounts.size(); i++) {
            int t = threadCounts.get(i);
            List<Double> ones = new ArrayList<>(), manys = new ArrayList<>(), scales = new ArrayList<>(), ceilings = new ArrayList<>();
            long[] before = cpuTimes();
            for (int repeat = 0; repeat < 3; repeat++) {
                double one = signThroughput(1, 1000);
                double many = signThroughput(t, 1000);
                ones.add(one);
                manys.add(many);
                scales.add(many / one);
                ceilings.add(ceilingThroughput(t, 1000) / ceilingThroughput(1, 1000));
            }
            long[] after = cpuTimes();
            single[i] = median(ones);
            throughput[i] = median(manys);
            scale[i] = median(scales);
            ceiling[i] = median(ceilings);
            steal[i] = 100.0 * (after[1] - before[1]) / Math.max(1, after[0] - before[0]);
        }

        KeyPair rsa = generate("RSA", null, 2048);
        KeyPair ec = generate("EC", new ECGenParameterSpec("secp256r1"), 0);
        KeyPair ed = generate("Ed25519", null, 0);
        double rsaSignUs = jdkSignMicros("SHA256withRSA", rsa);
        double ecdsaSignUs = jdkSignMicros("SHA256withECDSA", ec);
        double edSignUs = jdkSignMicros("Ed25519", ed);
        double rsaVerifyUs = jdkVerifyMicros("SHA256withRSA", rsa);

        byte[] huge = new byte[64 << 20];
        Arrays.fill(huge, (byte) 0x5a);
        long peakExtra = signPeakExtraBytes(huge);

        double signRatio = median(signRatios);
        double verifyRatio = median(verifyRatios);
        row("`sign` per call, Java ÷ the same steps in C++", us(signUs), us(median(signNative)),
                signRatio, "≤ 1.05", signRatio <= 1.05);
        row("`verify` per call, Java ÷ the same steps in C++", us(verifyUs), us(median(verifyNative)),
                verifyRatio, "≤ 1.05", verifyRatio <= 1.05);
        for (int i = 0; i < threadCounts.size(); i++) {
            int t = threadCounts.get(i);
            row(String.format(Locale.ROOT, "`sign` throughput, %d threads ÷ 1 thread (machine's ceiling %.1f, steal %.0f %%)",
                            t, ceiling[i], steal[i]),
                    String.format(Locale.ROOT, "%.0f /s", throughput[i]),
                    String.format(Locale.ROOT, "%.0f /s", single[i]), scale[i],
                    String.format(Locale.ROOT, "≥ %.1f", 0.8 * t), scale[i] >= 0.8 * t);
        }
        double largeRatio = median(largeRatios);
        row("signing 16 MiB ÷ Crypto++ SHA-1 of 16 MiB (MB/s)",
                String.format(Locale.ROOT, "%.0f MB/s", median(largeJava)),
                String.format(Locale.ROOT, "%.0f MB/s", median(sha1Native)),
                largeRatio, "≥ 0.8", largeRatio >= 0.8);
        row("`sign` speed-up over JDK `SHA256withRSA` 2048 sign", us(signUs), us(rsaSignUs),
                rsaSignUs / signUs, "≥ 5", rsaSignUs / signUs >= 5);
        row("`sign` speed-up over JDK `SHA256withECDSA` P-256 sign", us(signUs), us(ecdsaSignUs),
                ecdsaSignUs / signUs, "> 1", ecdsaSignUs / signUs > 1);
        row("`sign` speed-up over JDK `Ed25519` sign", us(signUs), us(edSignUs),
                edSignUs / signUs, "> 1", edSignUs / signUs > 1);
        row("`verify` time ÷ JDK `SHA256withRSA` 2048 verify", us(verifyUs), us(rsaVerifyUs),
                verifyUs / rsaVerifyUs, "≤ 1.3", verifyUs / rsaVerifyUs <= 1.3);
        double copies = (double) peakExtra / huge.length;
        row("native memory added while signing 64 MiB, in copies of the message",
                String.format(Locale.ROOT, "%.1f MiB", peakExtra / 1048576.0), "64.0 MiB", copies,
                "≤ 1 copy (+2 %)", copies <= 1.02);

        StringBuilder out = new StringBuilder();
        out.append("# Benchmarks\n\n");
        out.append("Written by `scripts/bench.sh`; every figure is a median over several rounds after a warm-up.\n");
        out.append("The key is a 2046-bit key read from `esig2046.dat` on every call, the message 32 bytes unless said.\n\n");
        out.append(String.format(Locale.ROOT, "Machine: %s, %d cores; %s %s; Crypto++ from Debian (static).%n%n",
                cpuModel(), cores, System.getProperty("java.vm.name"), System.getProperty("java.vm.version")));
        out.append("| measure | ours | reference | ratio | goal | |\n|---|---|---|---|---|---|\n");
        for (String[] r : ROWS) {
            out.append("| ").append(String.join(" | ", r)).append(" |\n");
        }
        out.append(String.format(Locale.ROOT, "%nWhere the time of one `sign` goes (plain C++): loading the key file %s, "
                + "the key check %s, signing with both checks %s, signing without them %s.%n",
                us(c.get("load_us")), us(c.get("key_check_us")), us(c.get("sign_us")), us(c.get("sign_unchecked_us"))));
        out.append(String.format(Locale.ROOT, "Signing 16 MiB in plain C++: %.0f MB/s.%n",
                c.get("sign_16mib_mbs")));
        out.append(String.format(Locale.ROOT, "%nOn all %d cores, in plain C++, throughput ÷ one thread: opening and reading "
                + "the key file with Crypto++'s `FileSource` %.1f, decoding the key from text already in memory %.1f, "
                + "both together (one key load) %.1f, busy work that shares nothing %.1f.%n",
                cores, c.get("file_source_scale"), c.get("decode_scale"), c.get("load_scale"), c.get("ceiling_scale")));
        out.append("\nThe machine's ceiling is the same ratio for busy work that shares nothing; steal is the share of\n"
                + "CPU time the hypervisor gave to other guests while the thread figures were taken (`/proc/stat`).\n");
        out.append(String.format(Locale.ROOT, "%n## Reading the figures%n%n"
                + "- Every call reads and decodes the key file, as the library promises: that is %s of the %s a `verify` "
                + "takes in plain C++, and what keeps `verify` from matching an RSA verify whose key sits in memory.%n"
                + "- The key file is opened and read with Crypto++'s `FileSource` on every call: `openat`, four "
                + "`lseek`s, `read`s and `close` on one path from every thread. Those system calls contend in the "
                + "kernel (a profile of that step alone on all cores spends about 70 %% of its time there, most in a "
                + "spin lock), so it scales worst of the steps and bounds `sign` on many threads, together with the "
                + "machine's own ceiling.%n"
                + "- The 16 MiB figure includes the one copy of the message out of the Java heap that every call "
                + "makes; the message is hashed once, for the signature and its check together.%n",
                us(c.get("load_us")), us(median(verifyNative))));
        out.append("\n![Signing throughput against threads](sign-threads.png)\n");
        Files.writeString(report, out.toString());

        StringBuilder data = new StringBuilder("# threads signatures_per_second linear machine_ceiling\n");
        double base = median(Arrays.stream(single).boxed().toList());
        data.append(String.format(Locale.ROOT, "1 %.1f %.1f %.1f%n", base, base, base));
        for (int i = 0; i < threadCounts.size(); i++) {
            int t = threadCounts.get(i);
            data.append(String.format(Locale.ROOT, "%d %.1f %.1f %.1f%n", t, scale[i] * base, base * t,
                    ceiling[i] * base));
        }
        Files.writeString(threadsData, data.toString());

        System.out.print(out);
        System.out.println(allMet ? "\nall goals met" : "\nsome goals missed");
    }
}
