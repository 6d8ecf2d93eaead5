package edu.tarvik.signature.bench;

import java.util.List;

/** Everything one run measured; judged by {@link Goals} and written by {@link Report}. */
record Figures(
        Machine machine,
        Call sign,
        Call verify,
        Large large,
        List<ThreadPoint> threads,
        Jdk jdk,
        long peakExtraBytes,
        long largeMessageBytes,
        NativeFigures plain) {

    record Machine(String cpu, int cores, String jvm, String os, String loadBefore,
            String loadAfter) {}

    /**
     * One operation on a 32-byte message: from Java, the function its entry point calls in
     * plain C++, and the floor, with the median ratios of the interleaved rounds.
     */
    record Call(double javaMicros, double nativeMicros, double javaToNative, double floorMicros,
            double nativeToFloor) {}

    /** Signing a large message from Java, and Crypto++'s SHA-1 over as many bytes. */
    record Large(double javaMbs, double sha1Mbs, double ratio) {}

    /**
     * Signing on `threads` threads: signatures per second on one and on all of them, their
     * ratio, the same ratio for busy work (the ceiling), the median of the two ratios' quotient
     * over the repeats, and the share of CPU time the hypervisor gave to others meanwhile.
     */
    record ThreadPoint(int threads, double single, double many, double scale, double ceiling,
            double toCeiling, double stealPercent) {}

    /** The JDK's own schemes beside ours; each pair measured in alternating rounds. */
    record Jdk(Timing.Compared rsaSign, Timing.Compared ecdsaSign, Timing.Compared ed25519Sign,
            Timing.Compared rsaVerify) {}

    double memoryCopies() {
        return (double) peakExtraBytes / largeMessageBytes;
    }
}
