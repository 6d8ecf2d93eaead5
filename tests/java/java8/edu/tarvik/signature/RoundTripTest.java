package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Random;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** Signing and verifying on a Java 8 JVM: round trips, key sizes, key rolls and tampering. */
class RoundTripTest {
    private static final byte[] MESSAGE = "signed on Java 8".getBytes(StandardCharsets.UTF_8);

    @BeforeEach
    void installStandardKey() {
        ReadyKeys.install(ReadyKeys.standard());
    }

    private static byte[] flipBit(byte[] bytes, int index, int bit) {
        byte[] copy = bytes.clone();
        copy[index] ^= (byte) (1 << bit);
        return copy;
    }

    static Stream<Arguments> messages() {
        byte[] allValues = new byte[256];
        for (int i = 0; i < allValues.length; i++) {
            allValues[i] = (byte) i;
        }
        byte[] large = new byte[3 * 1024 * 1024 + 1];
        new Random(8).nextBytes(large);
        return Stream.of(
                Arguments.of("empty", new byte[0]),
                Arguments.of("one zero byte", new byte[] {0}),
                Arguments.of("every byte value", allValues),
                Arguments.of("3 MiB", large));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("messages")
    void anyMessageGivesAFullLengthSignatureThatVerifies(String name, byte[] message) {
        byte[] original = message.clone();

        byte[] signature = Pellacor.sign(message);

        assertEquals(256, signature.length);
        assertTrue(Pellacor.verify(message, signature));
        assertArrayEquals(original, message, "sign must not change the message array");
    }

    @ParameterizedTest(name = "{0}-bit modulus gives {1}-byte signatures")
    @CsvSource({"1023, 128", "2046, 256", "3072, 384"})
    void signatureIsAsLongAsTheModulus(int bits, int bytes) {
        String key = ReadyKeys.key(bits, "length");
        ReadyKeys.install(key);
        BigInteger n = ReadyKeys.components(key).get(0);

        byte[] signature = Pellacor.sign(MESSAGE);

        assertEquals(bytes, signature.length);
        assertTrue(new BigInteger(1, signature).compareTo(n) < 0, "signature must be below n");
        assertTrue(Pellacor.verify(MESSAGE, signature));
    }

    private static Arguments tampered(String name, UnaryOperator<byte[]> message,
            UnaryOperator<byte[]> signature) {
        return Arguments.of(name, message, signature);
    }

    static Stream<Arguments> tamperings() {
        UnaryOperator<byte[]> same = bytes -> bytes;
        return Stream.of(
                tampered("message: first byte changed", m -> flipBit(m, 0, 0), same),
                tampered("message: a byte added", m -> Arrays.copyOf(m, m.length + 1), same),
                tampered("message: last byte removed", m -> Arrays.copyOf(m, m.length - 1), same),
                tampered("signature: top bit flipped", same, s -> flipBit(s, 0, 7)),
                tampered("signature: last bit flipped", same, s -> flipBit(s, s.length - 1, 0)),
                tampered("signature: all zeros", same, s -> new byte[s.length]),
                tampered("signature: empty", same, s -> new byte[0]),
                tampered("signature: one byte short", same, s -> Arrays.copyOf(s, s.length - 1)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("tamperings")
    void aChangedMessageOrSignatureDoesNotVerify(String name, UnaryOperator<byte[]> message,
            UnaryOperator<byte[]> signature) {
        byte[] signed = Pellacor.sign(MESSAGE);

        assertFalse(Pellacor.verify(message.apply(MESSAGE), signature.apply(signed)));
        assertTrue(Pellacor.verify(MESSAGE, signed), "the original still verifies");
    }

    @Test
    void bytesAfterAValidSignatureAreIgnored() {
        byte[] signature = Pellacor.sign(MESSAGE);
        byte[] longer = Arrays.copyOf(signature, signature.length + 300);
        Arrays.fill(longer, signature.length, longer.length, (byte) 0xA5);

        assertTrue(Pellacor.verify(MESSAGE, longer));
    }

    @Test
    void twoSignaturesOfOneMessageDifferAndBothVerify() {
        byte[] first = Pellacor.sign(MESSAGE);
        byte[] second = Pellacor.sign(MESSAGE);

        assertFalse(Arrays.equals(first, second));
        assertTrue(Pellacor.verify(MESSAGE, first));
        assertTrue(Pellacor.verify(MESSAGE, second));
    }

    @Test
    void aKeyFileReplacedBetweenCallsIsUsedByTheNextCall() {
        byte[] underStandard = Pellacor.sign(MESSAGE);

        ReadyKeys.install(ReadyKeys.other());
        byte[] underOther = Pellacor.sign(MESSAGE);

        assertTrue(Pellacor.verify(MESSAGE, underOther));
        assertFalse(Pellacor.verify(MESSAGE, underStandard));
        ReadyKeys.install(ReadyKeys.standard());
        assertTrue(Pellacor.verify(MESSAGE, underStandard));
        assertFalse(Pellacor.verify(MESSAGE, underOther));
    }
}
