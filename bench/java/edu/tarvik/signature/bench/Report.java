package edu.tarvik.signature.bench;

import java.util.List;
import java.util.Locale;

/** Writes judged figures as the Markdown report and the data of its thread chart. */
final class Report {
    private Report() {}

    static String markdown(Figures f, List<Goals.Row> goals, List<Goals.Row> previous,
            String previousSource) {
        NativeFigures p = f.plain();
        Figures.Machine m = f.machine();
        StringBuilder out = new StringBuilder();
        out.append("# Benchmarks\n\n");
        out.append("Written by `./scripts/bench.sh`. The key is a 2046-bit key read and decoded "
                + "from `esig2046.dat` on every call, the message 32 bytes unless said. Every "
                + "time is a median over rounds after a warm-up; where two figures are "
                + "compared, their rounds alternate (in one process where both are native) "
                + "and the ratio is the median of the rounds' ratios.\n\n");
        out.append(String.format(Locale.ROOT, "Machine: %s, %d cores; %s; %s; Crypto++ from "
                + "Debian (static). Load average %s before the run and %s after it (the "
                + "machine is shared with other work).%n%n", m.cpu(), m.cores(), m.jvm(), m.os(),
                m.loadBefore(), m.loadAfter()));
        out.append("The floor is what a call cannot skip, each step at its cheapest, in plain "
                + "C++ beside the library (`bench/native_bench.cpp`): the key file with `open`, "
                + "one `read` and `close`; Crypto++'s `HexDecoder` over that text into a "
                + "string; the signer BER-decoded from a `StringStore` over it; the key check "
                + "(`Validate(NullRNG(), 1)` and p ≠ q); then, for `sign`, `SignMessage` with an "
                + "`AutoSeededRandomPool` of the floor's own (no lock) and `VerifyMessage` of "
                + "that signature, and for `verify`, `VerifyMessage` alone. The library is "
                + "timed through `pellacor::sign` and `pellacor::verify`, the functions its JNI "
                + "entry points call.\n\n");
        out.append("## Goals\n\n");
        table(out, "measure", "ours", "reference", "ratio", goals);
        out.append(Goals.allMet(goals) ? "\nEvery goal is met.\n" : "\nSome goals are missed.\n");
        out.append("\n## Against the previous report\n\n");
        out.append(previousSource).append(" Figures are compared at the precision shown.\n\n");
        table(out, "figure", "now", "before", "now ÷ before", previous);
        out.append(Goals.allMet(previous) ? "\nNo figure is worse.\n"
                : "\nSome figures are worse.\n");

        out.append("\n## Where the time goes, in plain C++\n\n");
        double load = p.get("floor_read_us") + p.get("hex_us") + p.get("ber_us")
                + p.get("key_check_us");
        out.append(String.format(Locale.ROOT, "- The floor's steps one by one: the key file "
                + "with `open`, `read`, `close` %s (the library's read, which also asks `fstat`, "
                + "%s); hexadecimal decoding %s; BER decoding of the signer %s; the key check "
                + "%s; together %s for the key alone. Then `SignMessage` %s, and building a "
                + "verifier and `VerifyMessage` %s.%n",
                Goals.micros(p.get("floor_read_us")), Goals.micros(p.get("library_read_us")),
                Goals.micros(p.get("hex_us")), Goals.micros(p.get("ber_us")),
                Goals.micros(p.get("key_check_us")), Goals.micros(load),
                Goals.micros(p.get("sign_message_us")),
                Goals.micros(p.get("verify_message_us"))));
        out.append(String.format(Locale.ROOT, "- Instructions per call, counted by callgrind "
                + "(`%s`, WHAT one of `sign`, `verify`, `floor-sign`, `floor-verify`): `sign` "
                + "%s against the floor's %s, `verify` %s against %s. Unlike times, these do "
                + "not depend on what else the machine runs (a signature's count varies a "
                + "little with how often it redraws its random value); they leave out the time "
                + "spent in the kernel.%n", callgrindCommand(p),
                Goals.count(p.get("ir_sign")), Goals.count(p.get("ir_floor_sign")),
                Goals.count(p.get("ir_verify")), Goals.count(p.get("ir_floor_verify"))));
        out.append(String.format(Locale.ROOT, "- Signing 64 MiB already in native memory: %s, "
                + "%s of Crypto++'s SHA-1 over the same bytes (%s). Its floor, what one native "
                + "buffer of the message's length cannot skip (fresh pages from the kernel, "
                + "which zeroes them, the copy and SHA-1), reaches %s (%s of SHA-1).%n",
                Goals.rate(p.get("sign_64mib_mbs"), "MB/s"),
                Goals.ratio(p.get("sign_64mib_sha1_ratio")),
                Goals.rate(p.get("sha1_64mib_mbs"), "MB/s"),
                Goals.rate(p.get("floor_64mib_mbs"), "MB/s"),
                Goals.ratio(p.get("floor_64mib_sha1_ratio"))));
        int all = (int) p.get("threads");
        out.append(String.format(Locale.ROOT, "- On %d threads ÷ on one: the library's `sign` "
                + "%.2f; the floor's (a generator per thread, no lock) %.2f; of the floor's "
                + "key load, reading the file %.2f and decoding and checking the text in "
                + "memory %.2f; busy work that shares nothing %.2f.%n", all,
                p.get("sign_scale_" + all), p.get("floor_sign_scale_" + all),
                p.get("floor_read_scale_" + all), p.get("floor_decode_scale_" + all),
                p.get("busy_scale_" + all)));

        out.append("\n## Reading the figures\n\n");
        Timing.Compared rsa = f.jdk().rsaVerify();
        out.append(String.format(Locale.ROOT, "- Every call reads and decodes the key file: %s "
                + "of the %s a `verify` takes in plain C++, where the JDK's RSA verify has its "
                + "key in memory. At its floor `verify` would take about %s of the JDK's RSA "
                + "verify (ours ÷ RSA × floor ÷ ours).%n", Goals.micros(load),
                Goals.micros(f.verify().nativeMicros()),
                Goals.ratio(rsa.ratio() / f.verify().nativeToFloor())));
        out.append(String.format(Locale.ROOT, "- On all %d cores the library's `sign` scales "
                + "%.2f and the floor's %.2f; they differ in the generator, which the floor "
                + "keeps per thread without a lock. The floor itself stays below the ceiling "
                + "(%.2f) mostly through reading the key file (%.2f): `open` and `close` take "
                + "the spin lock of the process's descriptor table, which all its threads "
                + "share (a profile of the read alone on 15 threads spends about half its time "
                + "there).%n", all, p.get("sign_scale_" + all), p.get("floor_sign_scale_" + all),
                p.get("busy_scale_" + all), p.get("floor_read_scale_" + all)));
        out.append("- The machine's ceiling is the ratio of busy work (arithmetic that shares "
                + "nothing and touches no memory) on that many threads to one thread, measured "
                + "in the same repeats as signing; steal is the share of CPU time the "
                + "hypervisor gave to other guests meanwhile (`/proc/stat`).\n");
        out.append("- The 64 MiB figure from Java includes the one copy of the message out of "
                + "the Java heap into a native buffer of its length; the message is hashed "
                + "once, for the signature and its check.\n");
        out.append("\n![Signing throughput against threads](sign-threads.png)\n");
        return out.toString();
    }

    static String callgrindCommand(NativeFigures p) {
        return String.format(Locale.ROOT, "valgrind --tool=callgrind --toggle-collect=counted_calls"
                + " pellacor-native-bench count WHAT %.0f", p.get("ir_calls"));
    }

    private static void table(StringBuilder out, String measure, String ours, String reference,
            String ratio, List<Goals.Row> rows) {
        out.append("| ").append(String.join(" | ", measure, ours, reference, ratio, "goal", ""))
                .append(" |\n|---|---|---|---|---|---|\n");
        for (Goals.Row r : rows) {
            out.append("| ").append(String.join(" | ", r.measure(), r.ours(), r.reference(),
                    r.ratio(), r.goal(), r.met() ? "met" : "**missed**")).append(" |\n");
        }
    }

    /**
     * The chart's data: threads, signatures per second (one thread's rate times the scale),
     * linear from one thread, the machine's ceiling, and the goal's share of it.
     */
    static String threadsData(Figures f) {
        List<Figures.ThreadPoint> points = f.threads();
        double base = Timing.median(points.stream().map(Figures.ThreadPoint::single).toList());
        StringBuilder data = new StringBuilder(
                "# threads signatures_per_second linear machine_ceiling goal\n");
        data.append(String.format(Locale.ROOT, "1 %.1f %.1f %.1f %.1f%n", base, base, base,
                Goals.CEILING_GOAL * base));
        for (Figures.ThreadPoint p : points) {
            data.append(String.format(Locale.ROOT, "%d %.1f %.1f %.1f %.1f%n", p.threads(),
                    p.scale() * base, base * p.threads(), p.ceiling() * base,
                    Goals.CEILING_GOAL * p.ceiling() * base));
        }
        return data.toString();
    }
}
