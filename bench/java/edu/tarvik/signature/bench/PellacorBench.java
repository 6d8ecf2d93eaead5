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

    /** Signatures per second from `threads` threads signing for `millis`, median of 3 runs. */
    static double signThroughput(int threads, long millis) throws Exception {
        double[] runs = new double[3];
        for (int run = 0; run < runs.length; run++) {
            LongAdder count = new LongAdder();
            AtomicBoolean counting = new AtomicBoolean();
            AtomicBoolean stop = new AtomicBoolean();
            CountDownLatch done = new CountDownLatch(threads);
            for (int t = 0; t < threads; t++) {
                Thread worker = new Thread(() -> {
                    while (!stop.get()) {
                        Pellacor.sign(MESSAGE);
                        if (counting.get()) {
                            count.increment();
                        }
                    }
                    done.countDown();
                });
                worker.setDaemon(true);
                worker.start();
            }
            Thread.sleep(300);  // warm-up
            counting.set(true);
            long start = System.nanoTime();
            Thread.sleep(millis);
            counting.set(false);
            double seconds = (System.nanoTime() - start) / 1e9;
            stop.set(true);
            done.await();
            runs[run] = count.sum() / seconds;
        }
        Arrays.sort(runs);
        return runs[1];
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

    static KeyPair generate(String algorithm, java.security.spec.AlgorithmParameterSpec spec, int bits)
            throws Exception {
        KeyPairGenerator generator = KeyPairGenerator.getInstance(algorithm);
        if (spec != null) {
            generator.initialize(spec);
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
        double signUs = medianMicros(ROUNDS, 400, () -> Pellacor.sign(MESSAGE));
        byte[] signature = Pellacor.sign(MESSAGE);
        double verifyUs = medianMicros(ROUNDS, 400, () -> Pellacor.verify(MESSAGE, signature));

        byte[] large = new byte[16 << 20];
        new Random(1).nextBytes(large);
        double largeUs = medianMicros(7, 3, () -> Pellacor.sign(large));
        double largeMbs = large.length / 1e6 / (largeUs / 1e6);

        List<Integer> threadCounts = new ArrayList<>();
        for (int t = 1; t < cores; t *= 2) {
            threadCounts.add(t);
        }
        threadCounts.add(cores);
        double[] throughput = new double[threadCounts.size()];
        for (int i = 0; i < throughput.length; i++) {
            throughput[i] = signThroughput(threadCounts.get(i), 2000);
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

        row("`sign` per call, Java ÷ the same steps in C++", us(signUs), us(c.get("sign_us")),
                signUs / c.get("sign_us"), "≤ 1.05", signUs / c.get("sign_us") <= 1.05);
        row("`verify` per call, Java ÷ the same steps in C++", us(verifyUs), us(c.get("verify_us")),
                verifyUs / c.get("verify_us"), "≤ 1.05", verifyUs / c.get("verify_us") <= 1.05);
        for (int i = 1; i < throughput.length; i++) {
            int t = threadCounts.get(i);
            double scale = throughput[i] / throughput[0];
            row("`sign` throughput, " + t + " threads ÷ 1 thread",
                    String.format(Locale.ROOT, "%.0f /s", throughput[i]),
                    String.format(Locale.ROOT, "%.0f /s", throughput[0]), scale,
                    String.format(Locale.ROOT, "≥ %.1f", 0.8 * t), scale >= 0.8 * t);
        }
        row("signing 16 MiB ÷ Crypto++ SHA-1 of 16 MiB (MB/s)",
                String.format(Locale.ROOT, "%.0f MB/s", largeMbs),
                String.format(Locale.ROOT, "%.0f MB/s", c.get("sha1_16mib_mbs")),
                largeMbs / c.get("sha1_16mib_mbs"), "≥ 0.8", largeMbs / c.get("sha1_16mib_mbs") >= 0.8);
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
        out.append("\n![Signing throughput against threads](sign-threads.png)\n");
        Files.writeString(report, out.toString());

        StringBuilder data = new StringBuilder("# threads signatures_per_second ideal\n");
        for (int i = 0; i < throughput.length; i++) {
            data.append(String.format(Locale.ROOT, "%d %.1f %.1f%n", threadCounts.get(i), throughput[i],
                    throughput[0] * threadCounts.get(i)));
        }
        Files.writeString(threadsData, data.toString());

        System.out.print(out);
        System.out.println(allMet ? "\nall goals met" : "\nsome goals missed");
    }
}
