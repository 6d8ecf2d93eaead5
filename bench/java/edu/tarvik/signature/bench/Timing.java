package edu.tarvik.signature.bench;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.LongAdder;

/** How figures are taken: means of many calls, medians of rounds, and threads' throughput. */
final class Timing {
    private Timing() {}

    interface Operation {
        void run() throws Exception;
    }

    /** Two operations timed in alternating rounds; the ratio is the median of the rounds'. */
    record Compared(double oursMicros, double referenceMicros, double ratio) {}

    /** Mean time of one call over `calls` calls, in microseconds. */
    static double meanMicros(int calls, Operation operation) throws Exception {
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            operation.run();
        }
        return (System.nanoTime() - start) / 1e3 / calls;
    }

    /** Median over rounds of the mean time of one call, after a warm-up of two rounds. */
    static double medianMicros(int rounds, int calls, Operation operation) throws Exception {
        meanMicros(2 * calls, operation);
        List<Double> samples = new ArrayList<>();
        for (int r = 0; r < rounds; r++) {
            samples.add(meanMicros(calls, operation));
        }
        return median(samples);
    }

    /**
     * Rounds of `ours` and `reference` alternate, and so does which of them goes first, so that
     * both see the machine in the same state.
     */
    static Compared interleaved(int rounds, int calls, Operation ours, Operation reference)
            throws Exception {
        meanMicros(2 * calls, ours);
        meanMicros(2 * calls, reference);
        List<Double> oursMicros = new ArrayList<>();
        List<Double> referenceMicros = new ArrayList<>();
        List<Double> ratios = new ArrayList<>();
        for (int r = 0; r < rounds; r++) {
            double a;
            double b;
            if (r % 2 == 0) {
                a = meanMicros(calls, ours);
                b = meanMicros(calls, reference);
            } else {
                b = meanMicros(calls, reference);
                a = meanMicros(calls, ours);
            }
            oursMicros.add(a);
            referenceMicros.add(b);
            ratios.add(a / b);
        }
        return new Compared(median(oursMicros), median(referenceMicros), median(ratios));
    }

    static double median(List<Double> values) {
        List<Double> sorted = new ArrayList<>(values);
        sorted.sort(null);
        int middle = sorted.size() / 2;
        return sorted.size() % 2 == 1
                ? sorted.get(middle)
                : (sorted.get(middle - 1) + sorted.get(middle)) / 2;
    }

    /** Calls per second from `threads` threads running `operation` for `millis`. */
    static double throughput(int threads, long millis, Runnable operation)
            throws InterruptedException {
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
        Thread.sleep(200); // every thread warmed up
        counting.set(true);
        long start = System.nanoTime();
        Thread.sleep(millis);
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
}
