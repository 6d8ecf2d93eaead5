package edu.tarvik.signature.bench;

import edu.tarvik.signature.Pellacor;
import edu.tarvik.signature.PellacorVerifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.PublicKey;
import java.security.Signature;
import java.security.spec.ECGenParameterSpec;
import java.security.spec.RSAKeyGenParameterSpec;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.LongAdder;

/**
 * {@code measure NATIVE-BENCH LIBRARY FIGURES}, in a directory holding esig2046.dat: times the
 * library from Java beside the JDK's own schemes and the native benchmark, in rounds of random
 * order; its throughput on threads beside the machine's ceiling; the native memory a large
 * signature adds. Appends "name value" lines to FIGURES. {@code report FIGURES GOALS.md
 * PREVIOUS.txt REPORT.md} judges the medians against the goals and the previous
 * report's figures and writes the report (keeping its "## Start-up" section) and this run's
 * figures over PREVIOUS.txt.
 */
public final class PellacorBench {
    private PellacorBench() {}

    private static final byte[] MESSAGE = "a 32-byte message for the bench!".getBytes(
            StandardCharsets.US_ASCII);
    private static final int LARGE = 64 << 20;
    private static final StringBuilder out = new StringBuilder();

    public static void main(String[] args) throws Exception {
        if (args[0].equals("measure")) {
            measure(args[1], args[2]);
            Files.writeString(Path.of(args[3]), out, StandardOpenOption.APPEND);
        } else {
            report(args);
        }
    }

    static void add(String name, double value) {
        out.append(name).append(' ').append(format("%.8g", value)).append('\n');
    }

    static void measure(String nativeBench, String library) throws Exception {
        byte[] signature = Pellacor.sign(MESSAGE);
        byte[] large = new byte[LARGE];
        // Each step: its figure's name, the calls a sample takes, the call.
        Map<String, Callable<?>> steps = new TreeMap<>();
        steps.put("java_sign_us 200", () -> Pellacor.sign(MESSAGE));
        steps.put("java_verify_us 400", () -> Pellacor.verify(MESSAGE, signature));
        steps.put("jdk_rsa_sign_us 100", jdk("SHA256withRSA", false));
        steps.put("jdk_ecdsa_sign_us 100", jdk("SHA256withECDSA", false));
        steps.put("jdk_ed25519_sign_us 100", jdk("Ed25519", false));
        steps.put("jdk_rsa_verify_us 300", jdk("SHA256withRSA", true));
        PellacorVerifier verifier = PellacorVerifier.fromKeyText(publicKeyText());
        steps.put("verifier_verify_us 1000", () -> verifier.verify(MESSAGE, signature));
        steps.put("java_large_sign_mbs 2", () -> Pellacor.sign(large));
        steps.put("native 1", () -> out.append(run(nativeBench, library,
                "--benchmark_filter=^(sign|verify)$", "--benchmark_min_time=0.2")));
        List<String> order = new ArrayList<>(steps.keySet());
        Random random = new Random(18);
        for (int round = 0; round <= 5; round++) {  // round 0 warms up
            Collections.shuffle(order, random);
            for (String step : order) {
                String name = step.split(" ")[0];
                int mark = out.length();
                double micros = micros(Integer.parseInt(step.split(" ")[1]), steps.get(step));
                if (round == 0) {
                    out.setLength(mark);
                } else if (!name.equals("native")) {
                    add(name, name.endsWith("_mbs") ? LARGE / micros : micros);
                }
            }
        }
        int cores = Runtime.getRuntime().availableProcessors();
        for (int t = 2; ; t = Math.min(2 * t, cores)) {
            long[] before = cpuTimes();
            for (int repeat = 0; repeat < 3; repeat++) {
                double one = throughput(1, () -> Pellacor.sign(MESSAGE));
                double many = throughput(t, () -> Pellacor.sign(MESSAGE));
                add("java_sign_per_s_1", one);
                add("java_sign_per_s_" + t, many);
                add("java_sign_scale_" + t, many / one);
                add("java_ceiling_" + t, throughput(t, PellacorBench::busyWork)
                        / throughput(1, PellacorBench::busyWork));
            }
            long[] after = cpuTimes();
            add("steal_" + t + "_pct", 100.0 * (after[1] - before[1])
                    / Math.max(1, after[0] - before[0]));
            if (t >= cores) {
                break;
            }
        }
        // The three verifiers on one thread and on several: the JDK's RSA with a Signature of
        // each thread's own, as it is not safe from several threads.
        Runnable rsa = rsaVerifyPerThread();
        for (int repeat = 0; repeat < 3; repeat++) {
            for (int t : new TreeSet<>(List.of(1, Math.min(4, cores)))) {
                add("verifier_verify_per_s_" + t,
                        throughput(t, () -> verifier.verify(MESSAGE, signature)));
                add("java_verify_per_s_" + t,
                        throughput(t, () -> Pellacor.verify(MESSAGE, signature)));
                add("jdk_rsa_verify_per_s_" + t, throughput(t, rsa));
            }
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
        add("large_peak_mib", least / 1024.0);
        add("large_message_mib", LARGE / 1048576.0);
        out.append("@jvm ").append(System.getProperty("java.vm.name")).append(' ')
                .append(System.getProperty("java.vm.version")).append('\n');
    }

    static double micros(int calls, Callable<?> call) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            call.call();
        }
        return (System.nanoTime() - start) / 1e3 / calls;
    }

    /** Calls a second from `threads` threads running `call`: those begun in half a second. */
    static double throughput(int threads, Runnable call) throws InterruptedException {
        LongAdder count = new LongAdder();
        long from = System.nanoTime() + 200_000_000L; // every thread warmed up
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            workers.add(new Thread(() -> {
                for (long at; (at = System.nanoTime()) < from + 500_000_000L; call.run()) {
                    count.add(at < from ? 0 : 1);
                }
            }));
            workers.get(t).start();
        }
        for (Thread worker : workers) {
            worker.join();
        }
        return count.sum() / 0.5;
    }

    static volatile long sink;

    /** Busy work that shares nothing and touches no memory: the machine's ceiling. */
    static void busyWork() {
        long x = System.nanoTime();
        for (int i = 0; i < 20_000; i++) {
            x = x * 6364136223846793005L + 1442695040888963407L;
            x ^= x >>> 29;
        }
        sink = x;
    }

    /** The JDK's sign of MESSAGE, or its verify with the public key in memory. */
    static Callable<?> jdk(String algorithm, boolean verify) throws Exception {
        String keys = algorithm.replaceFirst(".*with", "").replace("ECDSA", "EC");
        KeyPairGenerator generator = KeyPairGenerator.getInstance(keys);
        if (!keys.equals("Ed25519")) {
            generator.initialize(keys.equals("EC") ? new ECGenParameterSpec("secp256r1")
                    : new RSAKeyGenParameterSpec(2048, RSAKeyGenParameterSpec.F4));
        }
        KeyPair pair = generator.generateKeyPair();
        Signature signer = Signature.getInstance(algorithm);
        signer.initSign(pair.getPrivate());
        signer.update(MESSAGE);
        byte[] value = signer.sign();
        Signature verifier = Signature.getInstance(algorithm);
        verifier.initVerify(pair.getPublic());
        return verify ? () -> {
            verifier.update(MESSAGE);
            if (!verifier.verify(value)) {
                throw new AssertionError(algorithm + " did not verify");
            }
            return value;
        } : () -> {
            signer.update(MESSAGE);
            return signer.sign();
        };
    }

    /** SHA256withRSA 2048 verify, its public key in memory, with a Signature per thread. */
    static Runnable rsaVerifyPerThread() throws Exception {
        KeyPairGenerator generator = KeyPairGenerator.getInstance("RSA");
        generator.initialize(new RSAKeyGenParameterSpec(2048, RSAKeyGenParameterSpec.F4));
        KeyPair pair = generator.generateKeyPair();
        Signature signer = Signature.getInstance("SHA256withRSA");
        signer.initSign(pair.getPrivate());
        signer.update(MESSAGE);
        byte[] value = signer.sign();
        PublicKey key = pair.getPublic();
        ThreadLocal<Signature> verifiers = ThreadLocal.withInitial(() -> {
            try {
                Signature verifier = Signature.getInstance("SHA256withRSA");
                verifier.initVerify(key);
                return verifier;
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        });
        return () -> {
            try {
                Signature verifier = verifiers.get();
                verifier.update(MESSAGE);
                if (!verifier.verify(value)) {
                    throw new AssertionError("SHA256withRSA did not verify");
                }
            } catch (java.security.SignatureException e) {
                throw new IllegalStateException(e);
            }
        };
    }

    /** The public key of esig2046.dat, as pellacor-keygen --public writes it: the SEQUENCE of
     * the private key's first two INTEGERs, n and e. */
    static byte[] publicKeyText() throws Exception {
        String hex = Files.readString(Path.of("esig2046.dat")).trim();
        byte[] der = new byte[hex.length() / 2];
        for (int i = 0; i < der.length; i++) {
            der[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        }
        int[] at = {1};
        length(der, at);
        int start = at[0];
        for (int integer = 0; integer < 2; integer++) {
            at[0]++;  // the tag
            int length = length(der, at);
            at[0] += length;
        }
        byte[] body = Arrays.copyOfRange(der, start, at[0]);
        java.io.ByteArrayOutputStream text = new java.io.ByteArrayOutputStream();
        text.write(0x30);
        if (body.length >= 0x100) {
            text.write(0x82);
            text.write(body.length >> 8);
        } else if (body.length >= 0x80) {
            text.write(0x81);
        }
        text.write(body.length & 0xff);
        text.write(body);
        StringBuilder digits = new StringBuilder();
        for (byte b : text.toByteArray()) {
            digits.append(String.format(Locale.ROOT, "%02X", b & 0xff));
        }
        return (digits + "\n").getBytes(StandardCharsets.US_ASCII);
    }

    /** A DER length at at[0], which it moves past the length. */
    static int length(byte[] der, int[] at) {
        int first = der[at[0]++] & 0xff;
        if (first < 0x80) {
            return first;
        }
        int length = 0;
        for (int i = 0; i < (first & 0x7f); i++) {
            length = length << 8 | (der[at[0]++] & 0xff);
        }
        return length;
    }

    static String run(String... command) throws Exception {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), "UTF-8");
        if (process.waitFor() != 0) {
            throw new IllegalStateException(String.join(" ", command) + " failed: " + output);
        }
        return output;
    }

    static long statusKib(String field) throws Exception {
        return Long.parseLong(Files.readAllLines(Path.of("/proc/self/status")).stream()
                .filter(l -> l.startsWith(field)).findFirst().orElseThrow().replaceAll("\\D", ""));
    }

    /** All CPU time and the hypervisor's steal so far, in clock ticks, from /proc/stat. */
    static long[] cpuTimes() throws Exception {
        long[] ticks = Arrays.stream(Files.readAllLines(Path.of("/proc/stat")).get(0).split(" +"))
                .skip(1).limit(8).mapToLong(Long::parseLong).toArray();
        return new long[] {Arrays.stream(ticks).sum(), ticks[7]};
    }

    static final Map<String, String> words = new TreeMap<>();

    /** The median of each figure in a figures file; its "@name words" lines go to `words`. */
    static Map<String, Double> medians(Path file) throws Exception {
        Map<String, List<Double>> all = new TreeMap<>();
        for (String line : Files.readAllLines(file)) {
            String[] parts = line.split(" ", 2);
            if (line.startsWith("@")) {
                words.put(parts[0].substring(1), parts[1]);
            } else if (!line.startsWith("#") && parts.length == 2) {
                all.computeIfAbsent(parts[0], k -> new ArrayList<>())
                        .add(Double.parseDouble(parts[1]));
            }
        }
        Map<String, Double> medians = new TreeMap<>();
        all.forEach((name, v) -> {
            Collections.sort(v);
            medians.put(name, (v.get((v.size() - 1) / 2) + v.get(v.size() / 2)) / 2);
        });
        return medians;
    }

    /** The rows of the table under `heading` in `doc`, a row naming {t} once for each t. */
    static List<String[]> table(List<String> doc, String heading, TreeSet<Integer> threads) {
        List<String[]> rows = new ArrayList<>();
        int skip = 2; // the header and its rule
        for (int i = doc.indexOf(heading) + 1; i < doc.size() && !doc.get(i).startsWith("#"); i++) {
            String line = doc.get(i);
            if (line.startsWith("|") && skip-- <= 0) {
                for (Object t : line.contains("{t}") ? threads : List.of("")) {
                    rows.add(line.replace("{t}", t.toString())
                            .replaceAll("^\\|\\s*|\\s*\\|$", "").split("\\s*\\|\\s*", -1));
                }
            }
        }
        return rows;
    }

    static String show(String name, double v) {
        String[][] units = {{"_us", "%.1f µs"}, {"_mbs", "%.0f MB/s"}, {"_per_s_", "%.0f /s"},
            {"ir_", "%,.0f"}, {"_mib", "%.1f MiB"}, {"_pct", "%.1f %%"}};
        for (String[] unit : units) {
            if (name.contains(unit[0]) && !name.contains("/")) {
                return format(unit[1], v);
            }
        }
        return format("%.2f", v);
    }

    static boolean meets(double value, String goal) {
        double bound = Double.parseDouble(goal.replaceAll("[^0-9.]", ""));
        return goal.startsWith("<=") ? value <= bound : goal.startsWith(">=") ? value >= bound
                : goal.startsWith("<") ? value < bound : value > bound;
    }

    static void report(String[] args) throws Exception {
        Map<String, Double> now = medians(Path.of(args[1]));
        Path previousFile = Path.of(args[3]);
        Map<String, Double> before = Files.exists(previousFile) ? medians(previousFile) : Map.of();
        List<String> doc = Files.readAllLines(Path.of(args[2]));
        TreeSet<Integer> threads = new TreeSet<>();
        now.keySet().stream().filter(n -> n.startsWith("java_ceiling_"))
                .forEach(n -> threads.add(Integer.parseInt(n.substring(13))));

        StringBuilder r = new StringBuilder("# Benchmarks\n\nWritten by `./scripts/bench.sh` on "
                + words.get("date") + " at commit " + words.get("commit") + " on " + words.get("cpu")
                + "; " + words.get("jvm") + "; load average " + words.get("load") + ". The machine is "
                + "shared, so times are noisy; instruction counts are not. A figure is a median "
                + "over repetitions in random order. The floor and the goals are those of "
                + "[benchmark-goals.md](benchmark-goals.md).\n\n## Goals\n\n" + doc.get(doc.indexOf("## Goals") + 2) + "\n\n| figure | this "
                + "| against | ratio | goal |  | before |  |\n|---|---|---|---|---|---|---|---|\n");
        boolean met = true;
        boolean same = true;
        for (String[] row : table(doc, "## Goals", threads)) {
            String name = row[2].isEmpty() ? row[1] : row[1] + "/" + row[2];
            double ratio = now.get(row[1]) / (row[2].isEmpty() ? 1 : now.get(row[2]));
            now.put(name, ratio);
            String shown = format("%.2f", ratio);
            String then = before.containsKey(name) ? format("%.2f", before.get(name)) : "";
            boolean better = then.isEmpty() || shown.equals(then) || meets(ratio, row[3]
                    .replaceAll("[0-9.]+", then));
            met &= meets(ratio, row[3]);
            same &= better;
            r.append(String.join(" | ", "| " + row[0], show(row[1], now.get(row[1])),
                    row[2].isEmpty() ? "" : show(row[2], now.get(row[2])), shown,
                    row[3].replace("<=", "≤").replace(">=", "≥"),
                    meets(ratio, row[3]) ? "met" : "**missed**", then,
                    better ? "no worse |\n" : "**worse** |\n"));
        }
        r.append(met ? "\nEvery goal is met" : "\nSome goals are missed")
                .append(same ? "; no ratio is worse than before.\n" : "; some ratios are worse.\n")
                .append("\n## Every figure\n\n| figure | median |\n|---|---|\n");
        now.forEach((name, v) -> r.append("| `" + name + "` | " + show(name, v) + " |\n"));
        r.append("\n![Signing throughput against threads](sign-threads.png)\n");
        Path reportFile = Path.of(args[4]);
        String old = Files.exists(reportFile) ? Files.readString(reportFile) : "";
        int startUp = old.indexOf("\n## Start-up");
        Files.writeString(reportFile, startUp < 0 ? r : r + old.substring(startUp));

        StringBuilder figures = new StringBuilder("# docs/benchmarks.md of " + words.get("date"));
        now.forEach((name, v) -> figures.append("\n" + name + " " + format("%.8g", v)));
        Files.writeString(previousFile, figures);
        System.out.println(met && same ? "all goals met" : "some goals missed");
    }

    static String format(String pattern, double value) {
        return String.format(Locale.ROOT, pattern, value);
    }
}
