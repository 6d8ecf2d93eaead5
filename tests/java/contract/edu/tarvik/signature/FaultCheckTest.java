package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.ProviderException;
import java.util.Random;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;

/**
 * sign checks every signature as verification would before it returns one. The key here passes
 * the key check but gives wrong signatures: its p is odd, of q's size, and n = p * p * q, as the
 * check asks, but p is not prime. It is a product of the small odd primes and a cofactor, so the
 * inverse modulo p that signing takes exists only when the random value shares no factor with p;
 * otherwise the signature is wrong, about three times in four.
 */
class FaultCheckTest {
    private static final int CALLS = 80;

    @AfterEach
    void standardKeyAgain() {
        TestKeys.install(TestKeys.standard());
    }

    @Test
    void noSignatureLeavesTheLibraryUnlessItVerifies() {
        TestKeys.install(keyWithCompositeP(new Random(24)));
        int refused = 0;
        for (int i = 0; i < CALLS; i++) {
            byte[] message = ("message " + i).getBytes(StandardCharsets.US_ASCII);
            byte[] signature;
            try {
                signature = Pellacor.sign(message);
            } catch (ProviderException refusal) {
                assertTrue(refusal.getMessage().contains("does not verify under its public part"),
                        refusal.getMessage());
                refused++;
                continue;
            }
            assertTrue(Pellacor.verify(message, signature), "call " + i + " returned a signature"
                    + " that does not verify");
        }
        // Either bound failing by chance takes at least 0.75^80, about 1e-10.
        assertTrue(refused > 0, "no signature was refused: the key's fault went unseen");
        assertTrue(refused < CALLS, "every signature was refused, the good ones too");
    }

    /** n = p^2 q with q prime and p = 3 * 5 * 7 * ... * 97 * c, both of 682 bits, e = 32. */
    private static String keyWithCompositeP(Random random) {
        int bits = 682;
        BigInteger q = BigInteger.probablePrime(bits, random);
        BigInteger small = BigInteger.ONE;
        for (int f = 3; f < 100; f += 2) {
            if (BigInteger.valueOf(f).isProbablePrime(40)) {
                small = small.multiply(BigInteger.valueOf(f));
            }
        }
        BigInteger p;
        do {
            BigInteger cofactor = new BigInteger(bits - small.bitLength(), random).setBit(0);
            p = small.multiply(cofactor);
        } while (p.bitLength() != bits);
        BigInteger n = p.multiply(p).multiply(q);
        return TestKeys.keyText(n, BigInteger.valueOf(32), p, q);
    }
}
