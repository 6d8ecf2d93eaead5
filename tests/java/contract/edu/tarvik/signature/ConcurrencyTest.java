package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.Set;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;

class ConcurrencyTest {
    private static final int THREADS = 16;
    private static final int ROUNDS = 24;
    private static final byte[] SHARED_MESSAGE = "signed by every thread".getBytes();

    /**
     * All threads start together, so the first calls of the process overlap too when this is the
     * first test of its JVM; every signature must verify, on its own thread and on another.
     */
    @Test
    void manyThreadsSignAndVerifyAtOnce() throws Exception {
        TestKeys.install(TestKeys.standard());
        CountDownLatch start = new CountDownLatch(1);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<List<byte[][]>>> results = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                int thread = t;
                Callable<List<byte[][]>> work = () -> {
                    start.await();
                    List<byte[][]> signed = new ArrayList<>();
                    for (int round = 0; round < ROUNDS; round++) {
                        byte[] message = round % 2 == 0
                                ? SHARED_MESSAGE
                                : ("thread " + thread + " round " + round).getBytes();
                        byte[] signature = Pellacor.sign(message);
                        if (!Pellacor.verify(message, signature)) {
                            throw new AssertionError("signature did not verify on its own thread");
                        }
                        signed.add(new byte[][] {message, signature});
                    }
                    return signed;
                };
                results.add(pool.submit(work));
            }
            start.countDown();
            Set<String> distinct = new HashSet<>();
            for (Future<List<byte[][]>> result : results) {
                for (byte[][] pair : result.get()) {
                    assertTrue(Pellacor.verify(pair[0], pair[1]), "verified on another thread");
                    distinct.add(TestKeys.hex(pair[1]));
                }
            }
            // Threads share one generator: a race in it would show as a repeated signature.
            assertEquals(THREADS * ROUNDS, distinct.size(),
                    "every signature must draw fresh randomness");
        } finally {
            pool.shutdownNow();
        }
    }
}
