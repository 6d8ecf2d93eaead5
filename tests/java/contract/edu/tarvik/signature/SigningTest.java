package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class SigningTest {
    @BeforeEach
    void installStandardKey() {
        TestKeys.install(TestKeys.standard());
    }

    @ParameterizedTest(name = "{0}-bit modulus gives {1}-byte signatures")
    @CsvSource({"1023, 128", "2046, 256", "3072, 384"})
    void signatureIsAsLongAsTheModulus(int bits, int bytes) {
        String key = TestKeys.generated(bits, "length");
        TestKeys.install(key);
        BigInteger n = TestKeys.components(key).get(0);
        assertEquals(bytes, (n.bitLength() + 7) / 8, "fixture modulus size");

        byte[] signature = Pellacor.sign(new byte[] {1, 2, 3});

        assertEquals(bytes, signature.length);
        assertTrue(new BigInteger(1, signature).compareTo(n) < 0, "signature must be below n");
        assertTrue(Pellacor.verify(new byte[] {1, 2, 3}, signature));
    }

    @Test
    void twoSignaturesOfOneMessageDifferAndBothVerify() {
        byte[] message = "same message".getBytes();

        byte[] first = Pellacor.sign(message);
        byte[] second = Pellacor.sign(message);

        assertFalse(Arrays.equals(first, second));
        assertTrue(Pellacor.verify(message, first));
        assertTrue(Pellacor.verify(message, second));
    }

    @Test
    void aKeyFileReplacedBetweenCallsIsUsedByTheNextCall() {
        byte[] message = "rolled".getBytes();
        byte[] underStandard = Pellacor.sign(message);

        TestKeys.install(TestKeys.other());
        byte[] underOther = Pellacor.sign(message);

        assertTrue(Pellacor.verify(message, underOther));
        assertFalse(Pellacor.verify(message, underStandard));
        TestKeys.install(TestKeys.standard());
        assertTrue(Pellacor.verify(message, underStandard));
        assertFalse(Pellacor.verify(message, underOther));
    }
}
