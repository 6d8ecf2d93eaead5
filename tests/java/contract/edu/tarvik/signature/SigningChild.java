package edu.tarvik.signature;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.ProviderException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The program that ChildJvmTest runs in a JVM of its own, in the key file's directory. It prints
 * what it saw and exits 0 when all went as the case expects; a crash of the JVM shows as another
 * exit status.
 *
 * <ul>
 *   <li>{@code exit-while-signing THREADS}: that many threads sign without pause while the JVM
 *       exits through an exit handler that takes 2 s.
 *   <li>{@code sign-fails-twice}: two calls of sign must each throw ProviderException within
 *       5 s; the messages are printed.
 *   <li>{@code sign-until-told}: threads sign (ProviderException from a key file caught half
 *       written is fine) until a line arrives on stdin, then stop, print "stopped" and wait for
 *       stdin to close, so that the parent can look at this process's memory meanwhile.
 *   <li>{@code verify-large-signature}: verifies a 1 GiB signature array that starts with a valid
 *       signature, and prints the verdict and how far the process's peak resident memory
 *       (VmHWM) rose during the call.
 * </ul>
 */
public final class SigningChild {
    private static final byte[] MESSAGE = "signed by a child JVM".getBytes(StandardCharsets.UTF_8);

    private SigningChild() {}

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "exit-while-signing":
                exitWhileSigning(Integer.parseInt(args[1]));
                break;
            case "sign-fails-twice":
                signFailsTwice();
                break;
            case "sign-until-told":
                signUntilTold();
                break;
            case "verify-large-signature":
                verifyLargeSignature();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }

    private static void verifyLargeSignature() throws Exception {
        byte[] signature = Pellacor.sign(MESSAGE);
        byte[] large = new byte[1 << 30];
        Arrays.fill(large, (byte) 0x5a);  // every page resident before the peak is read
        System.arraycopy(signature, 0, large, 0, signature.length);
        if (!Pellacor.verify(MESSAGE, signature)) {
            throw new IllegalStateException("the signature does not verify");
        }
        long before = peakKiB();
        boolean valid = Pellacor.verify(MESSAGE, large);
        long after = peakKiB();
        System.out.println("verified " + valid + "; the peak rose by " + (after - before)
                + " KiB");
    }

    /** The process's peak resident memory, VmHWM of /proc/self/status, in KiB. */
    private static long peakKiB() throws Exception {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"),
                StandardCharsets.US_ASCII)) {
            if (line.startsWith("VmHWM:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        throw new IllegalStateException("no VmHWM in /proc/self/status");
    }

    private static void exitWhileSigning(int threads) throws Exception {
        AtomicLong signed = new AtomicLong();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                Thread.sleep(2000);  // an agent or a logger that takes its time
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }));
        for (int i = 0; i < threads; i++) {
            Thread signer = new Thread(() -> {
                for (;;) {
                    Pellacor.sign(MESSAGE);
                    signed.incrementAndGet();
                }
            });
            signer.setDaemon(true);
            signer.start();
        }
        while (signed.get() < 100) {
            Thread.sleep(10);
        }
        System.out.println("exiting after " + signed.get() + " signatures");
        System.exit(0);
    }

    private static void signFailsTwice() throws Exception {
        for (int call = 1; call <= 2; call++) {
            Thread caller = new Thread(() -> {
                try {
                    Pellacor.sign(MESSAGE);
                    System.out.println("signed");
                } catch (ProviderException expected) {
                    System.out.println("ProviderException: " + expected.getMessage());
                }
            });
            caller.setDaemon(true);
            caller.start();
            caller.join(5000);
            if (caller.isAlive()) {
                System.out.println("call " + call + " still running after 5 s");
                System.exit(3);
            }
        }
    }

    private static void signUntilTold() throws Exception {
        AtomicBoolean stop = new AtomicBoolean();
        AtomicLong signed = new AtomicLong();
        AtomicLong refused = new AtomicLong();
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            Thread signer = new Thread(() -> {
                while (!stop.get()) {
                    try {
                        Pellacor.sign(MESSAGE);
                        signed.incrementAndGet();
                    } catch (ProviderException halfWritten) {
                        refused.incrementAndGet();
                    }
                }
            });
            signer.start();
            threads.add(signer);
        }
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in,
                StandardCharsets.UTF_8));
        in.readLine();
        stop.set(true);
        for (Thread thread : threads) {
            thread.join();
        }
        System.out.println("stopped after " + signed.get() + " signatures and " + refused.get()
                + " refusals");
        System.out.flush();
        while (in.readLine() != null) {
            // wait for stdin to close
        }
    }
}
