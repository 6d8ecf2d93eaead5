package edu.tarvik.signature.bench;

import edu.tarvik.signature.Pellacor;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.Signature;
import java.security.spec.ECGenParameterSpec;
import java.time.LocalDate;
import java.time.ZoneOffset;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;

/**
 * Measures the library from Java beside the same functions in plain C++ and the JDK's own
 * signature schemes; then, apart, judges every figure against the goals table and writes the
 * report.
 *
 * <p>{@code measure NATIVE-BENCH FIGURES}, run in a directory holding esig2046.dat, adds what it
 * measures to FIGURES (where the plain C++ benchmark's own lines already are). {@code report
 * FIGURES GOALS.md TEMPLATE.md PREVIOUS.txt REPORT.md THREADS.dat} judges them and writes the
 * report; PREVIOUS.txt holds the previous report's figures, compared with and then replaced by
 * this run's.
 */
public final class PellacorBench {
    private PellacorBench() {}

    static final byte[] MESSAGE =
            "a 32-byte message for the bench!".getBytes(StandardCharsets.US_ASCII);
    static final int LARGE_BYTES = 64 << 20;
    static final int ROUNDS = 10;

    interface Step {
        void run(Figures into) throws Exception;
    }

    interface Call {
        void run() throws Exception;
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 3 && args[0].equals("measure")) {
            Figures f = new Figures();
            measure(f, Path.of(args[1]), threadCounts());
            Files.writeString(Path.of(args[2]), f.lines(), StandardOpenOption.CREATE,
                    StandardOpenOption.APPEND);
        } else if (args.length == 7 && args[0].equals("report")) {
            report(args);
        } else {
            throw new IllegalArgumentException("usage: PellacorBench measure NATIVE-BENCH FIGURES"
                    + " | report FIGURES GOALS.md TEMPLATE.md PREVIOUS.txt REPORT.md THREADS.dat");
        }
    }

    /**
     * Judges the figures against the goals and the previous report's figures, writes the
     * report from its template, the chart's data, and this report's figures over the previous.
     */
    static void report(String[] args) throws Exception {
        Figures f = new Figures().parse(Files.readString(Path.of(args[1])));
        Figures before = new Figures().parse(Files.readString(Path.of(args[4])));
        List<Integer> counts = threadCounts();
        String doc = Files.readString(Path.of(args[2]));
        List<String[]> goalRows = expand(table(doc, 5), counts);
        List<String[]> previousRows = expand(table(doc, 3), counts);
        StringBuilder goals = new StringBuilder("| measure | this | against | ratio | goal |  |\n"
                + "|---|---|---|---|---|---|\n");
        boolean allMet = true;
        double threadGoal = Double.NaN;
        for (String[] row : goalRows) {
            double ratio = row[2].isEmpty() ? f.value(row[1]) : f.value(row[1]) / f.value(row[2]);
            boolean met = meets(ratio, row[3]);
            allMet &= met;
            if (row[1].startsWith("java_sign_per_s_")) {
                threadGoal = Double.parseDouble(row[3].replaceAll("[^0-9.]", ""));
            }
            goals.append(line(f.fill(row[0]), f.show(row[1]),
                    row[2].isEmpty() ? "" : f.show(row[2]), Figures.format("%.2f", ratio),
                    pretty(row[3]), met));
        }
        goals.append(allMet ? "\nEvery goal is met.\n" : "\nSome goals are missed.\n");

        StringBuilder previous = new StringBuilder(comment(Files.readString(Path.of(args[4])))
                + " Figures are compared at the precision shown.\n\n"
                + "| figure | now | before | now \u00f7 before | goal |  |\n"
                + "|---|---|---|---|---|---|\n");
        StringBuilder shown = new StringBuilder();
        boolean noneWorse = true;
        for (String[] row : previousRows) {
            String exact = row[1].replace(" ", "");
            boolean higher = row[2].equals("higher");
            if (!exact.equals(row[1])) {
                shown.append(exact).append(' ')
                        .append(Figures.format("%.8g", f.value(row[1]))).append('\n');
            }
            if (!before.has(exact) && !before.has(row[1])) {
                continue;
            }
            double now = f.value(row[1]);
            double then = before.has(exact) ? before.median(exact) : before.value(row[1]);
            String nowShown = Figures.show(row[1], now);
            String thenShown = Figures.show(row[1], then);
            boolean met = nowShown.equals(thenShown) || (higher ? now >= then : now <= then);
            noneWorse &= met;
            previous.append(line(f.fill(row[0]), nowShown, thenShown,
                    Figures.format("%.2f", now / then), higher ? "\u2265 before" : "\u2264 before",
                    met));
        }
        previous.append(noneWorse ? "\nNo figure is worse.\n" : "\nSome figures are worse.\n");

        f.words.put("goals", goals.toString().trim());
        f.words.put("previous", previous.toString().trim());
        String report = f.fill(Files.readString(Path.of(args[3])));
        Files.writeString(Path.of(args[5]), report);
        Files.writeString(Path.of(args[4]), "# The figures of docs/benchmarks.md of "
                + f.words.get("date") + ", measured at commit " + f.words.get("commit") + " on "
                + f.words.get("cpu") + ", " + f.words.get("cores") + " cores, "
                + f.words.get("jvm") + ":\n# the medians, then the ratios the report shows.\n"
                + f.medians() + shown);
        Files.writeString(Path.of(args[6]), threadsData(f, counts, threadGoal));
        System.out.println(allMet && noneWorse ? "all goals met" : "some goals missed");
    }

    // ---- measuring -----------------------------------------------------------------------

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
                        "--benchmark_repetitions=2", "--benchmark_min_time=0.2",
                        "--benchmark_enable_random_interleaving")),
                into -> into.parse(run(nativeBench, "--benchmark_filter=^sha1(/|$)"))));
        Figures warmUp = new Figures();
        for (Step step : steps) {
            step.run(warmUp);
        }
        Random random = new Random(18);
        for (int round = 0; round < ROUNDS; round++) {
            Collections.shuffle(steps, random);
            for (Step step : steps) {
                step.run(f);
            }
        }

        for (int t : counts) {
            long[] cpuBefore = cpuTimes();
            for (int repeat = 0; repeat < 3; repeat++) {
                f.add("java_sign_per_s_1", throughput(1, () -> Pellacor.sign(MESSAGE)));
                f.add("java_sign_per_s_" + t, throughput(t, () -> Pellacor.sign(MESSAGE)));
                f.add("java_ceiling_" + t, throughput(t, PellacorBench::busyWork)
                        / throughput(1, PellacorBench::busyWork));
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
        f.words.put("cpu", cpuModel());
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

    static Step timed(String name, int calls, Call call) {
        return into -> into.add(name, meanMicros(calls, call));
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

    static long statusKib(String field) throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith(field + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IllegalStateException("no " + field + " in /proc/self/status");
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

    static String cpuModel() throws Exception {
        for (String line : Files.readAllLines(Path.of("/proc/cpuinfo"))) {
            if (line.startsWith("model name")) {
                return line.substring(line.indexOf(':') + 1).trim();
            }
        }
        return System.getProperty("os.arch");
    }

    // ---- judging and writing ----------------------------------------------------------------

    /** The rows of the first Markdown table in `doc` with `columns` columns, header left out. */
    static List<String[]> table(String doc, int columns) {
        List<String[]> rows = new ArrayList<>();
        for (String line : (doc + "\n.").split("\n")) {
            String[] cells = line.trim().split("\\|", -1);
            if (line.trim().startsWith("|") && cells.length == columns + 2) {
                rows.add(Arrays.stream(cells, 1, columns + 1).map(String::trim)
                        .toArray(String[]::new));
            } else if (rows.size() > 2) {
                return rows.subList(2, rows.size()); // after the header and its rule
            } else {
                rows.clear();
            }
        }
        throw new IllegalArgumentException("no table of " + columns + " columns");
    }

    /** A row naming {t} once for each thread count, {cores} with the number of cores. */
    static List<String[]> expand(List<String[]> rows, List<Integer> counts) {
        String cores = Integer.toString(Runtime.getRuntime().availableProcessors());
        List<String[]> out = new ArrayList<>();
        for (String[] row : rows) {
            boolean perCount = String.join("|", row).contains("{t}");
            for (int t : perCount ? counts : List.of(0)) {
                out.add(Arrays.stream(row).map(cell -> cell.replace("{t}", Integer.toString(t))
                        .replace("{cores}", cores)).toArray(String[]::new));
            }
        }
        return out;
    }

    static boolean meets(double value, String goal) {
        double bound = Double.parseDouble(goal.replaceAll("[^0-9.]", ""));
        if (goal.startsWith("<=")) {
            return value <= bound;
        } else if (goal.startsWith(">=")) {
            return value >= bound;
        } else if (goal.startsWith("<")) {
            return value < bound;
        } else if (goal.startsWith(">")) {
            return value > bound;
        }
        throw new IllegalArgumentException("a goal is <=, >=, < or > a number: " + goal);
    }

    static String pretty(String goal) {
        return goal.replace("<=", "\u2264").replace(">=", "\u2265");
    }

    static String line(String figure, String now, String reference, String ratio, String goal,
            boolean met) {
        return "| " + String.join(" | ", figure, now, reference, ratio, goal,
                met ? "met" : "**missed**") + " |\n";
    }

    /** The comment lines at the top of a figures file, which say where they come from. */
    static String comment(String text) {
        StringBuilder out = new StringBuilder();
        for (String line : text.split("\n")) {
            if (!line.startsWith("#")) {
                break;
            }
            out.append(out.length() == 0 ? "" : "\n").append(line.replaceFirst("^#\\s?", ""));
        }
        return out.toString();
    }

    /**
     * The chart's data: threads, signatures per second, linear from one thread, the machine's
     * ceiling and the goal's share of it, all from one thread's rate.
     */
    static String threadsData(Figures f, List<Integer> counts, double goal) {
        double base = f.median("java_sign_per_s_1");
        StringBuilder data = new StringBuilder(
                "# threads signatures_per_second linear machine_ceiling goal\n");
        data.append(Figures.format("1 %.1f", base)).append(Figures.format(" %.1f", base))
                .append(Figures.format(" %.1f", base)).append(Figures.format(" %.1f\n", goal * base));
        for (int t : counts) {
            double ceiling = f.median("java_ceiling_" + t) * base;
            data.append(t).append(Figures.format(" %.1f", f.median("java_sign_per_s_" + t)))
                    .append(Figures.format(" %.1f", base * t))
                    .append(Figures.format(" %.1f", ceiling))
                    .append(Figures.format(" %.1f\n", goal * ceiling));
        }
        return data.toString();
    }
}
