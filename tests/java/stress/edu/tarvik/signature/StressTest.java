package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.StandardOpenOption;
import java.security.ProviderException;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import org.junit.jupiter.api.Test;

/**
 * Sixteen threads sign and verify while another thread keeps replacing the key file. A call
 * during which the key stayed the same must give a signature that verifies; with atomic renames
 * nothing may fail at all, and with rewrites in place the only failure allowed is
 * ProviderException.
 */
class StressTest {
    private static final int THREADS = 16;
    private static final long SECONDS = Long.getLong("pellacor.stress.seconds", 10);
    /** Calls under one key each phase must see, and the pause between key changes: an emulated
     * machine, many times slower, needs fewer calls and a slower roll for calls to see one key. */
    private static final long MIN_JUDGED = Long.getLong("pellacor.stress.minJudged", 1000);
    private static final long ROLL_MILLIS = Long.getLong("pellacor.stress.rollMillis", 15);
    /** A run ends SECONDS after it starts, once every thread has finished the call it is in (at
     * most a fraction of a second, emulated too): a run still going long after has a call that
     * never returns, and fails then rather than when ctest gives up on the whole JVM. */
    private static final Duration HANG_LIMIT = Duration.ofSeconds(SECONDS + 15);

    /** Counts key changes: odd while a change is under way, even while one key is in place. */
    private final AtomicLong keyVersion = new AtomicLong();

    private static final class Outcome {
        private final long calls;
        private final long judged;
        private final long wrongVerdicts;
        private final long failures;
        private final long unexpected;

        Outcome(long calls, long judged, long wrongVerdicts, long failures, long unexpected) {
            this.calls = calls;
            this.judged = judged;
            this.wrongVerdicts = wrongVerdicts;
            this.failures = failures;
            this.unexpected = unexpected;
        }

        long calls() {
            return calls;
        }

        long judged() {
            return judged;
        }

        long wrongVerdicts() {
            return wrongVerdicts;
        }

        long failures() {
            return failures;
        }

        long unexpected() {
            return unexpected;
        }

        @Override
        public String toString() {
            return "Outcome[calls=" + calls + ", judged=" + judged + ", wrongVerdicts="
                    + wrongVerdicts + ", failures=" + failures + ", unexpected=" + unexpected
                    + "]";
        }
    }

    private interface Replacement {
        void put(String key) throws IOException;
    }

    private Outcome run(Replacement replacement) throws Exception {
        String[] keys = {TestKeys.standard(), TestKeys.other()};  // made before the clock starts
        TestKeys.install(keys[0]);
        return assertTimeoutPreemptively(HANG_LIMIT, () -> runThreads(keys, replacement),
                () -> "a call did not return: the run went on " + HANG_LIMIT.toSeconds() + " s");
    }

    private Outcome runThreads(String[] keys, Replacement replacement) throws Exception {
        AtomicBoolean stop = new AtomicBoolean();
        ExecutorService pool = Executors.newFixedThreadPool(THREADS + 1);
        try {
            Future<?> roller = pool.submit(() -> {
                for (int i = 1; !stop.get(); i++) {
                    keyVersion.incrementAndGet();
                    replacement.put(keys[i % 2]);
                    keyVersion.incrementAndGet();
                    Thread.sleep(ROLL_MILLIS);
                }
                return null;
            });
            List<Future<Outcome>> workers = new ArrayList<>();
            for (int t = 0; t < THREADS; t++) {
                int thread = t;
                workers.add(pool.submit(() -> work(thread, stop)));
            }
            Thread.sleep(SECONDS * 1000);
            stop.set(true);
            roller.get();
            long calls = 0, judged = 0, wrong = 0, failures = 0, unexpected = 0;
            for (Future<Outcome> worker : workers) {
                Outcome o = worker.get();
                calls += o.calls();
                judged += o.judged();
                wrong += o.wrongVerdicts();
                failures += o.failures();
                unexpected += o.unexpected();
            }
            return new Outcome(calls, judged, wrong, failures, unexpected);
        } finally {
            stop.set(true);
            pool.shutdownNow();
        }
    }

    private Outcome work(int thread, AtomicBoolean stop) {
        long calls = 0, judged = 0, wrong = 0, failures = 0, unexpected = 0;
        byte[] message = ("stress " + thread).getBytes(StandardCharsets.UTF_8);
        while (!stop.get()) {
            long before = keyVersion.get();
            try {
                byte[] signature = Pellacor.sign(message);
                boolean verdict = Pellacor.verify(message, signature);
                long after = keyVersion.get();
                if (before == after && before % 2 == 0) {
                    judged++;
                    if (!verdict) {
                        wrong++;
                    }
                }
            } catch (ProviderException expected) {
                failures++;
            } catch (Throwable other) {
                unexpected++;
            }
            calls++;
        }
        return new Outcome(calls, judged, wrong, failures, unexpected);
    }

    @Test
    void keysRolledByAtomicRenameNeverFailAndNeverMisjudge() throws Exception {
        Outcome outcome = run(TestKeys::install);

        System.out.println("atomic rename: " + outcome);
        assertTrue(outcome.judged() > MIN_JUDGED,
                "too few calls with one key in place: " + outcome);
        assertEquals(0, outcome.wrongVerdicts(), outcome.toString());
        assertEquals(0, outcome.failures(), outcome.toString());
        assertEquals(0, outcome.unexpected(), outcome.toString());
    }

    @Test
    void keysRewrittenInPlaceFailOnlyWithProviderException() throws Exception {
        Outcome outcome = run(key -> {
            try (FileChannel file = FileChannel.open(TestKeys.KEY_FILE, StandardOpenOption.WRITE,
                    StandardOpenOption.TRUNCATE_EXISTING, StandardOpenOption.CREATE)) {
                // Two writes, so a reader can also find the file half written.
                byte[] bytes = key.getBytes(StandardCharsets.US_ASCII);
                int half = bytes.length / 2;
                file.write(ByteBuffer.wrap(bytes, 0, half));
                file.write(ByteBuffer.wrap(bytes, half, bytes.length - half));
            }
        });

        System.out.println("rewrite in place: " + outcome);
        assertTrue(outcome.judged() > MIN_JUDGED,
                "too few calls with one key in place: " + outcome);
        assertEquals(0, outcome.wrongVerdicts(), outcome.toString());
        assertEquals(0, outcome.unexpected(), outcome.toString());
    }
}
