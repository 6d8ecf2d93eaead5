package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.security.ProviderException;
import java.util.Random;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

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

    // p = 2^32 - 1, a multiple of 3, and e = 9: e * r^(e - 1) never has an inverse modulo p, so
    // every signature is just the random value r, and its image min((r^9 mod n) >> 64, 2^31 - 1)
    // is the largest, 7FFFFFFF, for about half of them (n is close to 2^96). The messages' 31-bit
    // representatives differ from 7FFFFFFF in one byte only: the check must compare every byte.
    private static final BigInteger ALL_ONES_P = BigInteger.ONE.shiftLeft(32)
            .subtract(BigInteger.ONE);
    private static final BigInteger LAST_PRIME_BELOW_2_TO_32 = BigInteger.valueOf(4294967291L);

    @ParameterizedTest(name = "\"{0}\", representative {1}")
    @CsvSource({"fault 2558084, 47FFFFFF (differs in the first byte)",
        "fault 1042265, 7FFFFFDF (differs in the last byte)"})
    void noSignatureWhoseImageDiffersInOneByteLeavesTheLibrary(String text, String unused) {
        BigInteger p = ALL_ONES_P;
        BigInteger q = LAST_PRIME_BELOW_2_TO_32;
        assertTrue(q.isProbablePrime(64) && p.mod(BigInteger.valueOf(3)).signum() == 0);
        TestKeys.install(TestKeys.keyText(p.multiply(p).multiply(q), BigInteger.valueOf(9), p, q));
        byte[] message = text.getBytes(StandardCharsets.US_ASCII);
        for (int i = 0; i < 40; i++) {
            ProviderException refusal = assertThrows(ProviderException.class,
                    () -> Pellacor.sign(message), "call " + i + " returned a wrong signature");
            assertTrue(refusal.getMessage().contains("does not verify under its public part"),
                    refusal.getMessage());
        }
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
