package edu.tarvik.signature.bench;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/** Judges the figures: each row names a figure, its reference, its goal and whether it is met. */
final class Goals {
    private Goals() {}

    record Row(String measure, String ours, String reference, String ratio, String goal,
            boolean met) {}

    static final double FLOOR_GOAL = 1.05;
    static final double JAVA_GOAL = 1.05;
    static final double LARGE_GOAL = 0.8;
    static final double MEMORY_GOAL = 1.02;
    static final double CEILING_GOAL = 0.85;

    /** The goals of this report. */
    static List<Row> goals(Figures f) {
        NativeFigures plain = f.plain();
        List<Row> rows = new ArrayList<>();
        rows.add(atMost("`sign` ÷ its floor, plain C++, interleaved",
                micros(f.sign().nativeMicros()), micros(f.sign().floorMicros()),
                f.sign().nativeToFloor(), FLOOR_GOAL));
        rows.add(atMost("`verify` ÷ its floor, plain C++, interleaved",
                micros(f.verify().nativeMicros()), micros(f.verify().floorMicros()),
                f.verify().nativeToFloor(), FLOOR_GOAL));
        for (String operation : List.of("sign", "verify")) {
            double ours = plain.get("ir_" + operation);
            double floor = plain.get("ir_floor_" + operation);
            rows.add(atMost("`" + operation + "` ÷ its floor, instructions per call (callgrind)",
                    count(ours), count(floor), ours / floor, FLOOR_GOAL));
        }
        rows.add(atMost("`sign` from Java ÷ the same function in C++",
                micros(f.sign().javaMicros()), micros(f.sign().nativeMicros()),
                f.sign().javaToNative(), JAVA_GOAL));
        rows.add(atMost("`verify` from Java ÷ the same function in C++",
                micros(f.verify().javaMicros()), micros(f.verify().nativeMicros()),
                f.verify().javaToNative(), JAVA_GOAL));
        rows.add(atLeast("`sign` of 64 MiB from Java ÷ Crypto++ SHA-1 of 64 MiB (MB/s)",
                rate(f.large().javaMbs(), "MB/s"), rate(f.large().sha1Mbs(), "MB/s"),
                f.large().ratio(), LARGE_GOAL));
        rows.add(atMost("native memory added while signing 64 MiB, in copies of the message",
                mebibytes(f.peakExtraBytes()), mebibytes(f.largeMessageBytes()), f.memoryCopies(),
                MEMORY_GOAL));
        for (Figures.ThreadPoint p : f.threads()) {
            rows.add(atLeast(String.format(Locale.ROOT,
                    "`sign` on %d threads: (throughput ÷ 1 thread's) ÷ the machine's ceiling "
                            + "(%.2f; steal %.0f %%)", p.threads(), p.ceiling(), p.stealPercent()),
                    rate(p.many(), "/s") + String.format(Locale.ROOT, " (×%.2f)", p.scale()),
                    rate(p.single(), "/s"), p.toCeiling(), CEILING_GOAL));
        }
        rows.add(speedUp("`sign` speed-up over JDK `SHA256withRSA` 2048 sign", f.jdk().rsaSign(),
                "≥ 5", 5, true));
        rows.add(speedUp("`sign` speed-up over JDK `SHA256withECDSA` P-256 sign",
                f.jdk().ecdsaSign(), "> 1", 1, false));
        rows.add(speedUp("`sign` speed-up over JDK `Ed25519` sign", f.jdk().ed25519Sign(), "> 1",
                1, false));
        Timing.Compared rsa = f.jdk().rsaVerify();
        rows.add(new Row("`verify` ÷ JDK `SHA256withRSA` 2048 verify (its key in memory)",
                micros(rsa.oursMicros()), micros(rsa.referenceMicros()), ratio(rsa.ratio()),
                "< 1", rsa.ratio() < 1));
        return rows;
    }

    /**
     * Every figure the previous report had, against its value there; none may be worse. Thread
     * counts the previous report did not show, or this machine cannot, are left out.
     */
    static List<Row> againstPrevious(Figures f, NativeFigures before) {
        List<Row> rows = new ArrayList<>();
        rows.add(lower("`sign` from Java, per call", f.sign().javaMicros(),
                before.get("sign_java_us"), Goals::micros));
        rows.add(lower("`verify` from Java, per call (with the key check)",
                f.verify().javaMicros(), before.get("verify_java_us"), Goals::micros));
        rows.add(lower("`sign` in plain C++, per call", f.sign().nativeMicros(),
                before.get("sign_native_us"), Goals::micros));
        rows.add(lower("`verify` in plain C++, per call (with the key check)",
                f.verify().nativeMicros(), before.get("verify_native_us"), Goals::micros));
        rows.add(lower("`sign` from Java ÷ in C++", f.sign().javaToNative(),
                before.get("sign_java_to_native"), Goals::ratio));
        rows.add(lower("`verify` from Java ÷ in C++", f.verify().javaToNative(),
                before.get("verify_java_to_native"), Goals::ratio));
        for (Figures.ThreadPoint p : f.threads()) {
            String name = "sign_per_s_" + p.threads();
            if (before.has(name)) {
                rows.add(higher("`sign` throughput on " + p.threads() + " threads", p.many(),
                        before.get(name), v -> rate(v, "/s")));
            }
        }
        rows.add(higher("`sign` of a large message from Java (64 MiB now, 16 MiB before)",
                f.large().javaMbs(), before.get("large_sign_mbs"), v -> rate(v, "MB/s")));
        rows.add(higher("`sign` speed-up over JDK `SHA256withRSA`", 1 / f.jdk().rsaSign().ratio(),
                before.get("rsa_sign_speedup"), Goals::ratio));
        rows.add(higher("`sign` speed-up over JDK `SHA256withECDSA`",
                1 / f.jdk().ecdsaSign().ratio(), before.get("ecdsa_sign_speedup"), Goals::ratio));
        rows.add(higher("`sign` speed-up over JDK `Ed25519`", 1 / f.jdk().ed25519Sign().ratio(),
                before.get("ed25519_sign_speedup"), Goals::ratio));
        rows.add(lower("`verify` ÷ JDK `SHA256withRSA` verify", f.jdk().rsaVerify().ratio(),
                before.get("verify_to_rsa_verify"), Goals::ratio));
        rows.add(lower("native memory while signing 64 MiB, in copies", f.memoryCopies(),
                before.get("memory_copies"), Goals::ratio));
        return rows;
    }

    static boolean allMet(List<Row> rows) {
        return rows.stream().allMatch(Row::met);
    }

    private static Row atMost(String measure, String ours, String reference, double ratio,
            double goal) {
        return new Row(measure, ours, reference, ratio(ratio), "≤ " + ratio(goal),
                ratio <= goal);
    }

    private static Row atLeast(String measure, String ours, String reference, double ratio,
            double goal) {
        return new Row(measure, ours, reference, ratio(ratio), "≥ " + ratio(goal),
                ratio >= goal);
    }

    /** How many times faster ours is than the JDK's; `inclusive` for a goal of "at least". */
    private static Row speedUp(String measure, Timing.Compared c, String goal, double bound,
            boolean inclusive) {
        double speedUp = 1 / c.ratio();
        return new Row(measure, micros(c.oursMicros()), micros(c.referenceMicros()),
                ratio(speedUp), goal, inclusive ? speedUp >= bound : speedUp > bound);
    }

    private interface Format {
        String of(double value);
    }

    /** Judged at the precision shown: a figure that prints as before is not worse. */
    private static Row lower(String measure, double now, double before, Format format) {
        boolean same = format.of(now).equals(format.of(before));
        return new Row(measure, format.of(now), format.of(before), ratio(now / before),
                "≤ before", same || now <= before);
    }

    private static Row higher(String measure, double now, double before, Format format) {
        boolean same = format.of(now).equals(format.of(before));
        return new Row(measure, format.of(now), format.of(before), ratio(now / before),
                "≥ before", same || now >= before);
    }

    static String micros(double value) {
        return String.format(Locale.ROOT, "%.1f µs", value);
    }

    static String ratio(double value) {
        return String.format(Locale.ROOT, "%.2f", value);
    }

    static String rate(double value, String unit) {
        return String.format(Locale.ROOT, "%.0f %s", value, unit);
    }

    static String count(double value) {
        return String.format(Locale.ROOT, "%,.0f", value);
    }

    static String mebibytes(long bytes) {
        return String.format(Locale.ROOT, "%.1f MiB", bytes / 1048576.0);
    }
}
