package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * Threads on a Java 8 JVM. This class runs in a JVM of its own, so that the first calls of the
 * process overlap; every signature must verify, on its own thread and on another, and each must
 * draw fresh randomness from the one generator the threads share.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class ConcurrencyTest {
    private static final int THREADS = 16;
    private static final int ROUNDS = 24;

    @Test
    @Order(1)
    void manyThreadsSignAndVerifyAtOnce() throws Exception {
        ReadyKeys.install(ReadyKeys.standard());
        CountDownLatch start = new CountDownLatch(1);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS);
        try {
            List<Future<List<byte[][]>>> results = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                final int thread = t;
                Callable<List<byte[][]>> work = () -> {
                    start.await();
                    List<byte[][]> signed = new ArrayList<>();
                    for (int round = 0; round < ROUNDS; round++) {
                        byte[] message = ("thread " + thread + " round " + round % 3)
                                .getBytes(StandardCharsets.UTF_8);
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
                for (byte[][] pair : result.get(120, TimeUnit.SECONDS)) {
                    assertTrue(Pellacor.verify(pair[0], pair[1]), "verified on another thread");
                    distinct.add(ReadyKeys.hex(pair[1]));
                }
            }
            assertEquals(THREADS * ROUNDS, distinct.size(),
                    "every signature must draw fresh randomness");
        } finally {
            pool.shutdownNow();
        }
    }

    /**
     * While one thread rolls the key file between two keys by rename, a fixed number of times,
     * each signature the others make is whole and is one under either key: never a half-read key,
     * never a failure.
     */
    @Test
    @Order(2)
    void signaturesMadeWhileTheKeyRollsVerifyUnderOneOfTheKeys() throws Exception {
        final int rolls = 200;
        String[] keys = {ReadyKeys.standard(), ReadyKeys.other()};
        ReadyKeys.install(keys[0]);
        AtomicBoolean rolling = new AtomicBoolean(true);
        ExecutorService pool = Executors.newFixedThreadPool(THREADS / 2 + 1);
        try {
            CountDownLatch signing = new CountDownLatch(THREADS / 2);
            Future<?> roller = pool.submit(() -> {
                signing.await();
                for (int roll = 1; roll <= rolls; roll++) {
                    ReadyKeys.install(keys[roll % 2]);
                }
                rolling.set(false);
                return null;
            });
            List<Future<List<byte[]>>> results = new ArrayList<>();
            byte[] message = "signed while the key rolls".getBytes(StandardCharsets.UTF_8);
            for (int t = 0; t < THREADS / 2; t++) {
                results.add(pool.submit(() -> {
                    List<byte[]> signatures = new ArrayList<>();
                    signing.countDown();
                    while (rolling.get() || signatures.size() < ROUNDS) {
                        signatures.add(Pellacor.sign(message));
                    }
                    return signatures;
                }));
            }
            List<byte[]> signatures = new ArrayList<>();
            for (Future<List<byte[]>> result : results) {
                signatures.addAll(result.get(120, TimeUnit.SECONDS));
            }
            roller.get(10, TimeUnit.SECONDS);

            int[] underKey = new int[2];
            boolean[][] verified = new boolean[2][signatures.size()];
            for (int k = 0; k < 2; k++) {
                ReadyKeys.install(keys[k]);
                for (int i = 0; i < signatures.size(); i++) {
                    verified[k][i] = Pellacor.verify(message, signatures.get(i));
                    underKey[k] += verified[k][i] ? 1 : 0;
                }
            }
            for (int i = 0; i < signatures.size(); i++) {
                assertTrue(verified[0][i] ^ verified[1][i],
                        "signature " + i + " verifies under exactly one of the two keys");
            }
            // Half of the time the rolls took, the second key was in place; each call reads the
            // key file anew, so some signatures are under it.
            assertTrue(underKey[1] > 0, "no signature under the rolled-in key of "
                    + signatures.size() + " made while it rolled");
        } finally {
            rolling.set(false);
            pool.shutdownNow();
        }
    }
}
