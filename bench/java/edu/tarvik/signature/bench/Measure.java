package edu.tarvik.signature.bench;

import edu.tarvik.signature.Pellacor;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.Signature;
import java.security.spec.AlgorithmParameterSpec;
import java.security.spec.ECGenParameterSpec;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Takes every figure of the report. Runs in a directory holding esig2046.dat; the plain C++
 * benchmark is run as a separate process whenever its rounds alternate with Java's.
 */
final class Measure {
    static final byte[] MESSAGE =
            "a 32-byte message for the bench!".getBytes(StandardCharsets.US_ASCII);
    static final int LARGE_BYTES = 64 << 20;
    private static final int PAIRS = 5;

    private final Path nativeBench;

    Measure(Path nativeBench) {
        this.nativeBench = nativeBench;
    }

    Figures all(NativeFigures plain, List<Integer> threadCounts) throws Exception {
        String loadBefore = loadAverage();
        byte[] signature = Pellacor.sign(MESSAGE);
        if (!Pellacor.verify(MESSAGE, signature)) {
            throw new AssertionError("the key in the working directory does not round-trip");
        }
        Figures.Call[] calls = calls(signature);
        byte[] large = new byte[LARGE_BYTES];
        Arrays.fill(large, (byte) 0x5a);
        Figures.Large largeSign = largeSign(large);
        List<Figures.ThreadPoint> threads = new ArrayList<>();
        for (int count : threadCounts) {
            threads.add(threadPoint(count));
        }
        Figures.Jdk jdk = jdk(signature);
        long peakExtra = signPeakExtraBytes(large);
        Figures.Machine machine = new Figures.Machine(cpuModel(),
                Runtime.getRuntime().availableProcessors(),
                System.getProperty("java.vm.name") + " " + System.getProperty("java.vm.version"),
                System.getProperty("os.name") + " " + System.getProperty("os.version"),
                loadBefore, loadAverage());
        return new Figures(machine, calls[0], calls[1], largeSign, threads, jdk, peakExtra,
                large.length, plain);
    }

    /**
     * sign and verify from Java, in rounds that alternate with runs of the plain C++ benchmark,
     * which itself alternates the library's functions with the floor.
     */
    private Figures.Call[] calls(byte[] signature) throws Exception {
        List<Double> signJava = new ArrayList<>();
        List<Double> signNative = new ArrayList<>();
        List<Double> signRatio = new ArrayList<>();
        List<Double> signFloor = new ArrayList<>();
        List<Double> signToFloor = new ArrayList<>();
        List<Double> verifyJava = new ArrayList<>();
        List<Double> verifyNative = new ArrayList<>();
        List<Double> verifyRatio = new ArrayList<>();
        List<Double> verifyFloor = new ArrayList<>();
        List<Double> verifyToFloor = new ArrayList<>();
        for (int pair = 0; pair < 2 * PAIRS; pair++) {
            // Which side goes first alternates too.
            double sign = 0;
            double verify = 0;
            if (pair % 2 == 1) {
                sign = Timing.medianMicros(3, 200, () -> Pellacor.sign(MESSAGE));
                verify = Timing.medianMicros(3, 400, () -> Pellacor.verify(MESSAGE, signature));
            }
            NativeFigures n = NativeFigures.run(nativeBench, "calls", "5");
            if (pair % 2 == 0) {
                sign = Timing.medianMicros(3, 200, () -> Pellacor.sign(MESSAGE));
                verify = Timing.medianMicros(3, 400, () -> Pellacor.verify(MESSAGE, signature));
            }
            signJava.add(sign);
            signNative.add(n.get("sign_us"));
            signRatio.add(sign / n.get("sign_us"));
            signFloor.add(n.get("sign_floor_us"));
            signToFloor.add(n.get("sign_floor_ratio"));
            verifyJava.add(verify);
            verifyNative.add(n.get("verify_us"));
            verifyRatio.add(verify / n.get("verify_us"));
            verifyFloor.add(n.get("verify_floor_us"));
            verifyToFloor.add(n.get("verify_floor_ratio"));
        }
        return new Figures.Call[] {
            new Figures.Call(Timing.median(signJava), Timing.median(signNative),
                    Timing.median(signRatio), Timing.median(signFloor),
                    Timing.median(signToFloor)),
            new Figures.Call(Timing.median(verifyJava), Timing.median(verifyNative),
                    Timing.median(verifyRatio), Timing.median(verifyFloor),
                    Timing.median(verifyToFloor)),
        };
    }

    /** Signing `large` from Java, in rounds alternating with Crypto++'s SHA-1 of as much. */
    private Figures.Large largeSign(byte[] large) throws Exception {
        List<Double> java = new ArrayList<>();
        List<Double> sha1 = new ArrayList<>();
        List<Double> ratios = new ArrayList<>();
        for (int pair = 0; pair < PAIRS; pair++) {
            double hash = NativeFigures.run(nativeBench, "sha1").get("sha1_64mib_mbs");
            double sign = large.length / Timing.medianMicros(3, 2, () -> Pellacor.sign(large));
            java.add(sign);
            sha1.add(hash);
            ratios.add(sign / hash);
        }
        return new Figures.Large(Timing.median(java), Timing.median(sha1), Timing.median(ratios));
    }

    /**
     * Signing on one thread and on `threads`, then busy work the same way, three times over;
     * each repeat gives the scale of signing and of busy work under the same conditions.
     */
    private static Figures.ThreadPoint threadPoint(int threads) throws Exception {
        Runnable sign = () -> Pellacor.sign(MESSAGE);
        List<Double> singles = new ArrayList<>();
        List<Double> manys = new ArrayList<>();
        List<Double> scales = new ArrayList<>();
        List<Double> ceilings = new ArrayList<>();
        List<Double> toCeiling = new ArrayList<>();
        long[] before = cpuTimes();
        for (int repeat = 0; repeat < 3; repeat++) {
            double one = Timing.throughput(1, 1000, sign);
            double many = Timing.throughput(threads, 1000, sign);
            double ceiling = Timing.throughput(threads, 1000, Timing::busyWork)
                    / Timing.throughput(1, 1000, Timing::busyWork);
            singles.add(one);
            manys.add(many);
            scales.add(many / one);
            ceilings.add(ceiling);
            toCeiling.add(many / one / ceiling);
        }
        long[] after = cpuTimes();
        double steal = 100.0 * (after[1] - before[1]) / Math.max(1, after[0] - before[0]);
        return new Figures.ThreadPoint(threads, Timing.median(singles), Timing.median(manys),
                Timing.median(scales), Timing.median(ceilings), Timing.median(toCeiling), steal);
    }

    private static Figures.Jdk jdk(byte[] signature) throws Exception {
        KeyPair rsa = generate("RSA", null, 2048);
        KeyPair ec = generate("EC", new ECGenParameterSpec("secp256r1"), 0);
        KeyPair ed = generate("Ed25519", null, 0);
        Timing.Operation sign = () -> Pellacor.sign(MESSAGE);
        return new Figures.Jdk(
                Timing.interleaved(15, 100, sign, jdkSign("SHA256withRSA", rsa)),
                Timing.interleaved(15, 100, sign, jdkSign("SHA256withECDSA", ec)),
                Timing.interleaved(15, 100, sign, jdkSign("Ed25519", ed)),
                Timing.interleaved(15, 300, () -> Pellacor.verify(MESSAGE, signature),
                        jdkVerify("SHA256withRSA", rsa)));
    }

    private static Timing.Operation jdkSign(String algorithm, KeyPair keys) throws Exception {
        Signature signer = Signature.getInstance(algorithm);
        signer.initSign(keys.getPrivate());
        return () -> {
            signer.update(MESSAGE);
            signer.sign();
        };
    }

    /** The JDK's verify with its public key already in memory. */
    private static Timing.Operation jdkVerify(String algorithm, KeyPair keys) throws Exception {
        Signature signer = Signature.getInstance(algorithm);
        signer.initSign(keys.getPrivate());
        signer.update(MESSAGE);
        byte[] value = signer.sign();
        Signature verifier = Signature.getInstance(algorithm);
        verifier.initVerify(keys.getPublic());
        return () -> {
            verifier.update(MESSAGE);
            if (!verifier.verify(value)) {
                throw new AssertionError(algorithm + " signature did not verify");
            }
        };
    }

    private static KeyPair generate(String algorithm, AlgorithmParameterSpec parameters,
            int bits) throws Exception {
        KeyPairGenerator generator = KeyPairGenerator.getInstance(algorithm);
        if (parameters != null) {
            generator.initialize(parameters);
        } else if (bits > 0) {
            generator.initialize(bits);
        }
        return generator.generateKeyPair();
    }

    /** Peak resident memory one sign of `message` adds to the process; least of 3 tries. */
    private static long signPeakExtraBytes(byte[] message) throws Exception {
        long best = Long.MAX_VALUE;
        for (int i = 0; i < 3; i++) {
            System.gc();
            Thread.sleep(200);
            Files.writeString(Path.of("/proc/self/clear_refs"), "5"); // VmHWM back to VmRSS
            long before = statusKib("VmRSS");
            Pellacor.sign(message);
            long peak = statusKib("VmHWM");
            best = Math.min(best, (peak - before) * 1024);
        }
        return best;
    }

    private static long statusKib(String field) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(field + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IOException("no " + field + " in /proc/self/status");
    }

    /** All CPU time and the hypervisor's steal so far, in clock ticks, from /proc/stat. */
    private static long[] cpuTimes() throws IOException {
        String[] fields = Files.readAllLines(Path.of("/proc/stat")).get(0).trim().split("\\s+");
        long total = 0;
        for (int i = 1; i < Math.min(fields.length, 9); i++) {
            total += Long.parseLong(fields[i]);
        }
        long steal = fields.length > 8 ? Long.parseLong(fields[8]) : 0;
        return new long[] {total, steal};
    }

    private static String loadAverage() throws IOException {
        String[] fields = Files.readString(Path.of("/proc/loadavg")).trim().split("\\s+");
        return String.join(" ", Arrays.copyOf(fields, 3));
    }

    private static String cpuModel() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/cpuinfo"))) {
            if (line.startsWith("model name")) {
                return line.substring(line.indexOf(':') + 1).trim();
            }
        }
        return System.getProperty("os.arch");
    }
}
