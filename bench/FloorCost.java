import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Compares the calls of two builds of pellacor.jar in one JVM, side by side: each jar is loaded
 * by a class loader of its own and extracts its own library. Rounds alternate between the jars,
 * so a busy machine slows both alike; the figures are the median time per call over the rounds
 * and the ratio of the second jar to the first.
 *
 * <pre>
 * java --enable-native-access=ALL-UNNAMED -Djava.library.path=/nonexistent bench/FloorCost.java \
 *     time BEFORE.jar AFTER.jar KEYGEN [ROUNDS]
 * java ... bench/FloorCost.java count JAR CASE CALLS   (one jar, for callgrind's counts)
 * </pre>
 *
 * A failing call is a verify with no key file in the working directory; sign and verify run with
 * a key from KEYGEN (for count, the working directory's esig2046.dat).
 */
public final class FloorCost {
    private static final byte[] MESSAGE = "a message of a usual length, signed and verified".getBytes();

    private record Calls(MethodHandle sign, MethodHandle verify) {}

    private static Calls load(String jar) throws Exception {
        ClassLoader loader = new URLClassLoader(new URL[] {Path.of(jar).toUri().toURL()}, null);
        Class<?> pellacor = Class.forName("edu.tarvik.signature.Pellacor", true, loader);
        MethodHandles.Lookup lookup = MethodHandles.publicLookup();
        return new Calls(
                lookup.findStatic(pellacor, "sign", MethodType.methodType(byte[].class, byte[].class)),
                lookup.findStatic(pellacor, "verify",
                        MethodType.methodType(boolean.class, byte[].class, byte[].class)));
    }

    /** Runs CALLS calls of the case; returns nanoseconds per call. */
    private static double run(Calls calls, String kind, int count, byte[] signature) throws Throwable {
        long start = System.nanoTime();
        for (int i = 0; i < count; i++) {
            switch (kind) {
                case "failing" -> {
                    try {
                        boolean unused = (boolean) calls.verify().invokeExact(MESSAGE, signature);
                        throw new AssertionError("verify without a key file returned " + unused);
                    } catch (RuntimeException expected) {
                        // the missing key file, as every call must report it
                    }
                }
                case "sign" -> {
                    byte[] unused = (byte[]) calls.sign().invokeExact(MESSAGE);
                }
                case "verify" -> {
                    if (!(boolean) calls.verify().invokeExact(MESSAGE, signature)) {
                        throw new AssertionError("a fresh signature does not verify");
                    }
                }
                default -> throw new IllegalArgumentException(kind);
            }
        }
        return (System.nanoTime() - start) / (double) count;
    }

    private static double median(List<Double> values) {
        double[] sorted = values.stream().mapToDouble(Double::doubleValue).sorted().toArray();
        return sorted[sorted.length / 2];
    }

    private static void compare(Calls before, Calls after, String kind, int count, int rounds,
                                byte[] signature) throws Throwable {
        List<Double> a = new ArrayList<>(), b = new ArrayList<>();
        run(before, kind, count, signature);  // warm both up first
        run(after, kind, count, signature);
        for (int round = 0; round < rounds; round++) {
            if (round % 2 == 0) {
                a.add(run(before, kind, count, signature));
                b.add(run(after, kind, count, signature));
            } else {
                b.add(run(after, kind, count, signature));
                a.add(run(before, kind, count, signature));
            }
        }
        System.out.printf("%-8s before %9.2f us  after %9.2f us  after/before %.3f%n", kind,
                median(a) / 1000, median(b) / 1000, median(b) / median(a));
    }

    public static void main(String[] args) throws Throwable {
        Path key = Path.of("esig2046.dat");
        if (args[0].equals("count")) {
            Calls calls = load(args[1]);
            byte[] signature = args[2].equals("failing") ? new byte[256] : (byte[]) calls.sign().invokeExact(MESSAGE);
            run(calls, args[2], 1, signature);  // the first call seeds and loads; not counted apart
            run(calls, args[2], Integer.parseInt(args[3]), signature);
            return;
        }
        Calls before = load(args[1]);
        Calls after = load(args[2]);
        String keygen = args[3];
        int rounds = args.length > 4 ? Integer.parseInt(args[4]) : 21;
        Files.deleteIfExists(key);
        compare(before, after, "failing", 2000, rounds, new byte[256]);
        Process made = new ProcessBuilder(keygen, key.toString()).inheritIO().start();
        if (made.waitFor() != 0) throw new IllegalStateException(keygen + " failed");
        byte[] signature = (byte[]) before.sign().invokeExact(MESSAGE);
        compare(before, after, "sign", 200, rounds, signature);
        compare(before, after, "verify", 500, rounds, signature);
        Files.delete(key);
    }
}
