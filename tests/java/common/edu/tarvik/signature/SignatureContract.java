package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.util.Arrays;
import java.util.Random;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Round trips and tampering, written against sign and verify however the Java class declares
 * them: the shipped class has static methods, and a test-only declaration has instance methods
 * that reach the same native entry points.
 */
abstract class SignatureContract {
    private static final byte[] MESSAGE = "The quick brown fox jumps over the lazy dog".getBytes();

    abstract byte[] sign(byte[] message);

    abstract boolean verify(byte[] message, byte[] signature);

    @BeforeEach
    void installStandardKey() {
        TestKeys.install(TestKeys.standard());
    }

    private static byte[] flipBit(byte[] bytes, int index, int bit) {
        byte[] copy = bytes.clone();
        copy[index] ^= (byte) (1 << bit);
        return copy;
    }

    private static byte[] filled(int length, int value) {
        byte[] bytes = new byte[length];
        Arrays.fill(bytes, (byte) value);
        return bytes;
    }

    private static Arguments change(String name, UnaryOperator<byte[]> change) {
        return Arguments.of(name, change);
    }

    static Stream<Arguments> messages() {
        byte[] allValues = new byte[256];
        for (int i = 0; i < allValues.length; i++) {
            allValues[i] = (byte) i;
        }
        byte[] large = new byte[5 * 1024 * 1024 + 3];
        new Random(7).nextBytes(large);
        return Stream.of(
                Arguments.of("empty", new byte[0]),
                Arguments.of("one byte", new byte[] {42}),
                Arguments.of("one zero byte", new byte[] {0}),
                Arguments.of("every byte value", allValues),
                Arguments.of("5 MiB", large));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("messages")
    void anyMessageGivesAFullLengthSignatureThatVerifies(String name, byte[] message) {
        byte[] original = message.clone();

        byte[] signature = sign(message);

        assertEquals(256, signature.length);
        assertTrue(verify(message, signature));
        assertTrue(Arrays.equals(original, message), "sign must not change the message array");
    }

    static Stream<Arguments> tamperedMessages() {
        return Stream.of(
                change("first byte changed", m -> flipBit(m, 0, 0)),
                change("last byte changed", m -> flipBit(m, m.length - 1, 7)),
                change("byte added at the end", m -> Arrays.copyOf(m, m.length + 1)),
                change("byte added at the front", m -> {
                    byte[] longer = new byte[m.length + 1];
                    System.arraycopy(m, 0, longer, 1, m.length);
                    return longer;
                }),
                change("last byte removed", m -> Arrays.copyOf(m, m.length - 1)),
                change("first byte removed", m -> Arrays.copyOfRange(m, 1, m.length)),
                change("empty message", m -> new byte[0]));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("tamperedMessages")
    void aSignatureDoesNotVerifyAChangedMessage(String name, UnaryOperator<byte[]> tamper) {
        byte[] signature = sign(MESSAGE);

        assertFalse(verify(tamper.apply(MESSAGE), signature));
    }

    static Stream<Arguments> tamperedSignatures() {
        return Stream.of(
                change("bit flipped in the first byte", s -> flipBit(s, 0, 7)),
                change("low bit flipped in the first byte", s -> flipBit(s, 0, 0)),
                change("bit flipped in a middle byte", s -> flipBit(s, s.length / 2, 3)),
                change("bit flipped in the last byte", s -> flipBit(s, s.length - 1, 0)),
                change("all zeros", s -> filled(s.length, 0)),
                change("all 0xFF (above the modulus)", s -> filled(s.length, 0xff)),
                change("truncated to 0 bytes", s -> new byte[0]),
                change("truncated to 1 byte", s -> Arrays.copyOf(s, 1)),
                change("truncated by its last byte", s -> Arrays.copyOf(s, s.length - 1)),
                change("shifted right by one byte, same length", s -> {
                    byte[] shifted = new byte[s.length];
                    System.arraycopy(s, 0, shifted, 1, s.length - 1);
                    return shifted;
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("tamperedSignatures")
    void aChangedSignatureDoesNotVerify(String name, UnaryOperator<byte[]> tamper) {
        byte[] signature = sign(MESSAGE);

        assertFalse(verify(MESSAGE, tamper.apply(signature)));
        assertTrue(verify(MESSAGE, signature), "the original still verifies");
    }

    @Test
    void theSignaturePlusTheModulusDoesNotVerify() {
        byte[] signature = sign(MESSAGE);
        BigInteger n = TestKeys.components(TestKeys.standard()).get(0);
        byte[] sum = new BigInteger(1, signature).add(n).toByteArray();
        byte[] padded = new byte[signature.length];
        // s + n still fits the signature length for a 2046-bit key; the scheme's values stop
        // below n.
        System.arraycopy(sum, sum.length - padded.length, padded, 0, padded.length);
        assertTrue(new BigInteger(1, padded).equals(new BigInteger(1, signature).add(n)));

        assertFalse(verify(MESSAGE, padded));
        assertTrue(verify(MESSAGE, signature));
    }

    @ParameterizedTest(name = "{0} extra bytes")
    @ValueSource(ints = {1, 2, 255, 256, 100_000})
    void bytesAfterAValidSignatureAreIgnored(int extra) {
        byte[] signature = sign(MESSAGE);
        byte[] longer = Arrays.copyOf(signature, signature.length + extra);
        Arrays.fill(longer, signature.length, longer.length, (byte) 0xA5);

        assertTrue(verify(MESSAGE, longer));
    }

    @Test
    void aValidSignatureOfTheEmptyMessageVerifiesAgainstAnEmptyArray() {
        byte[] signature = sign(new byte[0]);

        assertTrue(verify(new byte[0], signature));
        assertFalse(verify(new byte[] {0}, signature));
    }

    @Test
    void verifyLeavesItsArgumentsUnchanged() {
        byte[] message = MESSAGE.clone();
        byte[] signature = sign(message);
        byte[] signatureCopy = signature.clone();

        verify(message, signature);

        assertTrue(Arrays.equals(MESSAGE, message));
        assertTrue(Arrays.equals(signatureCopy, signature));
    }
}
