package edu.tarvik.signature.bench;

import edu.tarvik.signature.Pellacor;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.Signature;
import java.security.spec.ECGenParameterSpec;
import java.time.LocalDate;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;

/**
 * Takes the figures only Java can: the library's calls from Java, beside runs of the plain C++
 * benchmark and the JDK's own signature schemes in rounds of random order, its throughput on
 * threads beside the machine's ceiling, and the native memory a large signature adds.
 */
final class Measure {
    private Measure() {}

    static final byte[] MESSAGE =
            "a 32-byte message for the bench!".getBytes(StandardCharsets.US_ASCII);
    static final int LARGE_BYTES = 64 << 20;
    static final int ROUNDS = 10;
    static final List<String> ROUND_RATIOS = List.of("sign_us / floor_sign_us",
            "verify_us / floor_verify_us", "java_sign_us / sign_us", "java_verify_us / verify_us",
            "java_large_sign_mbs / sha1_mbs", "jdk_rsa_sign_us / java_sign_us",
            "jdk_ecdsa_sign_us / java_sign_us", "jdk_ed25519_sign_us / java_sign_us",
            "java_verify_us / jdk_rsa_verify_us");

    interface Step {
        void run(Figures into) throws Exception;
    }

    interface Call {
        void run() throws Exception;
    }

    static void measure(Figures f, Path nativeBench, List<Integer> counts) throws Exception {
        f.words.put("load_before", loadAverage());
        byte[] signature = Pellacor.sign(MESSAGE);
        if (!Pellacor.verify(MESSAGE, signature)) {
            throw new AssertionError("the key in the working directory does not round-trip");
        }
        byte[] large = new byte[LARGE_BYTES];
        Arrays.fill(large, (byte) 0x5a);
        KeyPair rsa = generate("RSA", 2048);
        KeyPair ec = generate("EC", 0);
        KeyPair ed = generate("Ed25519", 0);

        // One round takes every step once, in a new random order each round.
        List<Step> steps = new ArrayList<>(List.of(
                timed("java_sign_us", 200, () -> Pellacor.sign(MESSAGE)),
                timed("java_verify_us", 400, () -> Pellacor.verify(MESSAGE, signature)),
                timed("jdk_rsa_sign_us", 100, jdkSign("SHA256withRSA", rsa)),
                timed("jdk_ecdsa_sign_us", 100, jdkSign("SHA256withECDSA", ec)),
                timed("jdk_ed25519_sign_us", 100, jdkSign("Ed25519", ed)),
                timed("jdk_rsa_verify_us", 300, jdkVerify("SHA256withRSA", rsa)),
                into -> into.add("java_large_sign_mbs",
                        LARGE_BYTES / meanMicros(2, () -> Pellacor.sign(large))),
                into -> into.parse(run(nativeBench,
                        "--benchmark_filter=^(sign|verify|floor_sign|floor_verify)$",
                        "--benchmark_repetitions=3", "--benchmark_min_time=0.2",
                        "--benchmark_enable_random_interleaving")),
                into -> into.parse(run(nativeBench, "--benchmark_filter=^sha1(/|$)"))));
        Figures warmUp = new Figures();
        for (Step step : steps) {
            step.run(warmUp);
        }
        Random random = new Random(18);
        for (int round = 0; round < ROUNDS; round++) {
            Collections.shuffle(steps, random);
            Figures taken = new Figures();
            for (Step step : steps) {
                step.run(taken);
            }
            f.parse(taken.lines());
            // Ratios round by round too, of figures taken close together in time: on a busy
            // machine the medians of two figures can come from different phases of its load.
            for (String ratio : ROUND_RATIOS) {
                f.add(ratio.replace(" ", ""), taken.value(ratio));
            }
        }

        for (int t : counts) {
            long[] cpuBefore = cpuTimes();
            for (int repeat = 0; repeat < 3; repeat++) {
                f.add("java_sign_per_s_1", throughput(1, () -> Pellacor.sign(MESSAGE)));
                f.add("java_sign_per_s_" + t, throughput(t, () -> Pellacor.sign(MESSAGE)));
                f.add("java_ceiling_" + t, throughput(t, Measure::busyWork)
                        / throughput(1, Measure::busyWork));
            }
            long[] cpuAfter = cpuTimes();
            f.add("steal_" + t + "_pct",
                    100.0 * (cpuAfter[1] - cpuBefore[1]) / Math.max(1, cpuAfter[0] - cpuBefore[0]));
        }

        long least = Long.MAX_VALUE;
        for (int i = 0; i < 3; i++) {
            System.gc();
            Thread.sleep(200);
            Files.writeString(Path.of("/proc/self/clear_refs"), "5"); // VmHWM back to VmRSS
            long rss = statusKib("VmRSS");
            Pellacor.sign(large);
            least = Math.min(least, statusKib("VmHWM") - rss);
        }
        f.add("large_peak_mib", least / 1024.0);
        f.add("large_message_mib", LARGE_BYTES / 1048576.0);

        f.words.put("load_after", loadAverage());
        f.words.put("date", LocalDate.now(ZoneOffset.UTC).toString());
        f.words.put("cpu", procField("/proc/cpuinfo", "model name"));
        f.words.put("cores", Integer.toString(Runtime.getRuntime().availableProcessors()));
        f.words.put("jvm", System.getProperty("java.vm.name") + " "
                + System.getProperty("java.vm.version"));
        f.words.put("os", System.getProperty("os.name") + " " + System.getProperty("os.version"));
    }

    /** 2, 4, 8, ... below the number of cores, then all cores. */
    static List<Integer> threadCounts() {
        int cores = Runtime.getRuntime().availableProcessors();
        List<Integer> counts = new ArrayList<>();
        for (int t = 2; t < cores; t *= 2) {
            counts.add(t);
        }
        counts.add(Math.max(2, cores));
        return counts;
    }

    static double meanMicros(int calls, Call call) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            call.run();
        }
        return (System.nanoTime() - start) / 1e3 / calls;
    }

    /** A quarter as many calls untimed first, as Google Benchmark warms up each repetition. */
    static Step timed(String name, int calls, Call call) {
        return into -> {
            meanMicros(calls / 4, call);
            into.add(name, meanMicros(calls, call));
        };
    }

    /** Calls a second from `threads` threads running `call` for half a second each. */
    static double throughput(int threads, Runnable call) throws InterruptedException {
        LongAdder count = new LongAdder();
        AtomicBoolean counting = new AtomicBoolean();
        AtomicBoolean stop = new AtomicBoolean();
        CountDownLatch done = new CountDownLatch(threads);
        for (int t = 0; t < threads; t++) {
            Thread worker = new Thread(() -> {
                while (!stop.get()) {
                    call.run();
                    if (counting.get()) {
                        count.increment();
                    }
                }
                done.countDown();
            });
            worker.setDaemon(true);
            worker.start();
        }
        Thread.sleep(200); // every thread warmed up
        counting.set(true);
        long start = System.nanoTime();
        Thread.sleep(500);
        counting.set(false);
        double seconds = (System.nanoTime() - start) / 1e9;
        stop.set(true);
        done.await();
        return count.sum() / seconds;
    }

    private static volatile long sink;

    /** Busy work that shares nothing and touches no memory: the machine's ceiling. */
    static void busyWork() {
        long x = System.nanoTime();
        for (int i = 0; i < 20_000; i++) {
            x = x * 6364136223846793005L + 1442695040888963407L;
            x ^= x >>> 29;
        }
        if (x == 42) {
            sink = x;
        }
    }

    static KeyPair generate(String algorithm, int bits) throws Exception {
        KeyPairGenerator generator = KeyPairGenerator.getInstance(algorithm);
        if (algorithm.equals("EC")) {
            generator.initialize(new ECGenParameterSpec("secp256r1"));
        } else if (bits > 0) {
            generator.initialize(bits);
        }
        return generator.generateKeyPair();
    }

    static Call jdkSign(String algorithm, KeyPair keys) throws Exception {
        Signature signer = Signature.getInstance(algorithm);
        signer.initSign(keys.getPrivate());
        return () -> {
            signer.update(MESSAGE);
            signer.sign();
        };
    }

    /** The JDK's verify with its public key already in memory. */
    static Call jdkVerify(String algorithm, KeyPair keys) throws Exception {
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

    /** What the plain C++ benchmark prints when run with `arguments`. */
    static String run(Path program, String... arguments) throws Exception {
        List<String> command = new ArrayList<>(List.of(program.toString()));
        command.addAll(List.of(arguments));
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(),
                StandardCharsets.UTF_8);
        if (process.waitFor() != 0) {
            throw new IllegalStateException(command + " failed: " + output);
        }
        return output;
    }

    /** What follows `key` and a colon on the first line of `file` that starts with `key`. */
    static String procField(String file, String key) throws Exception {
        return Files.readAllLines(Path.of(file)).stream().filter(line -> line.startsWith(key))
                .findFirst().map(line -> line.substring(line.indexOf(':') + 1).trim())
                .orElseThrow(() -> new IllegalStateException("no " + key + " in " + file));
    }

    static long statusKib(String field) throws Exception {
        return Long.parseLong(procField("/proc/self/status", field).replaceAll("[^0-9]", ""));
    }

    /** All CPU time and the hypervisor's steal so far, in clock ticks, from /proc/stat. */
    static long[] cpuTimes() throws Exception {
        String[] fields = Files.readAllLines(Path.of("/proc/stat")).get(0).trim().split("\\s+");
        long total = 0;
        for (int i = 1; i < Math.min(fields.length, 9); i++) {
            total += Long.parseLong(fields[i]);
        }
        return new long[] {total, fields.length > 8 ? Long.parseLong(fields[8]) : 0};
    }

    static String loadAverage() throws Exception {
        String[] fields = Files.readString(Path.of("/proc/loadavg")).trim().split("\\s+");
        return String.join(" ", Arrays.copyOf(fields, 3));
    }
}
