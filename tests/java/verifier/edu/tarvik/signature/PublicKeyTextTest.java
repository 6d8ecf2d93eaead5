package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Locale;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The public key text PellacorVerifier reads: what it accepts, what it refuses and with which
 * message, and its files. Each key comes from a published vector, whose signature tells whether
 * the key was read right.
 */
class PublicKeyTextTest {
    private static final PublishedVectors.Vector VECTOR = first();
    private static final BigInteger N = TestKeys.components(VECTOR.keyFile).get(0);
    private static final BigInteger E = TestKeys.components(VECTOR.keyFile).get(1);
    private static final BigInteger TWO_TO_32 = BigInteger.ONE.shiftLeft(32);
    private static final String MALFORMED =
            "it does not hold the hexadecimal DER text of an ESIGN public key SEQUENCE { n, e }: ";

    private static PublishedVectors.Vector first() {
        try {
            for (PublishedVectors.Vector vector : PublishedVectors.all()) {
                if (vector.valid) {
                    return vector;
                }
            }
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        throw new IllegalStateException("no Verify vector");
    }

    private static String text() {
        return VECTOR.publicKey;
    }

    private static String der(byte[] bytes) {
        return TestKeys.hex(bytes).toUpperCase(Locale.ROOT) + "\n";
    }

    private static String integers(BigInteger... numbers) {
        return TestKeys.keyText(numbers);
    }

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.ISO_8859_1);
    }

    /** Texts of the vector's key in other layouts: each must verify its signature. */
    static Stream<Arguments> acceptedLayouts() {
        String hex = text().trim();
        StringBuilder wrapped = new StringBuilder();
        for (int i = 0; i < hex.length(); i += 64) {
            wrapped.append(hex, i, Math.min(hex.length(), i + 64)).append('\n');
        }
        return Stream.of(
                Arguments.of("as the key tool writes it", text()),
                Arguments.of("without the final line break", hex),
                Arguments.of("lower case", hex.toLowerCase(Locale.ROOT) + "\n"),
                Arguments.of("CR LF line ending", hex + "\r\n"),
                Arguments.of("wrapped at 64 columns", wrapped.toString()),
                Arguments.of("wrapped with CR LF", wrapped.toString().replace("\n", "\r\n")),
                Arguments.of("spaces and tabs around and between bytes",
                        " \t" + hex.substring(0, 10) + " " + hex.substring(10) + "\t \n\n"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("acceptedLayouts")
    void aKeyInAnyOfTheseLayoutsVerifies(String name, String text) {
        PellacorVerifier verifier = PellacorVerifier.fromKeyText(ascii(text));

        assertTrue(verifier.verify(VECTOR.message, VECTOR.signature));
        assertEquals(VECTOR.signature.length, verifier.signatureLength());
    }

    /** Texts that are refused, and what the message says. */
    static Stream<Arguments> refusedTexts() {
        String hex = text().trim();
        BigInteger n16385 = BigInteger.ONE.shiftLeft(16384).add(BigInteger.ONE);
        BigInteger n16384 = BigInteger.ONE.shiftLeft(16383).add(BigInteger.ONE);
        return Stream.of(
                Arguments.of("empty", "", "the public key text is empty"),
                Arguments.of("white space only", " \r\n\t\n", "the public key text is empty"),
                Arguments.of("a letter beyond F", hex.substring(0, 6) + "G" + hex.substring(7),
                        "neither a hexadecimal digit nor white space at offset 6 (byte 0x47)"),
                Arguments.of("colons between bytes", hex.substring(0, 2) + ":" + hex.substring(2),
                        "at offset 2 (byte 0x3a)"),
                Arguments.of("a byte order mark", "\u00ef\u00bb\u00bf" + hex,
                        "at offset 0 (byte 0xef)"),
                Arguments.of("one digit missing", hex.substring(1),
                        "an odd number of hexadecimal digits"),
                Arguments.of("the last byte missing", hex.substring(0, hex.length() - 2),
                        MALFORMED + "the SEQUENCE says"),
                Arguments.of("a byte after the SEQUENCE", hex + "00",
                        MALFORMED + "1 byte follows the SEQUENCE"),
                Arguments.of("an INTEGER, not a SEQUENCE", "020105",
                        MALFORMED + "it starts with the tag 0x2, not a SEQUENCE's (0x30)"),
                Arguments.of("an indefinite length", "3080020105020120" + "0000",
                        MALFORMED + "the SEQUENCE has an indefinite length"),
                Arguments.of("a length in long form below 128", "3081060201050201" + "20",
                        MALFORMED + "the SEQUENCE's length is not in DER's shortest form"),
                Arguments.of("one INTEGER", integers(N), MALFORMED + "the SEQUENCE holds 1 element, not the 2 INTEGERs n and e"),
                Arguments.of("three INTEGERs", integers(N, E, E), MALFORMED
                        + "the SEQUENCE holds 3 elements, not the 2"),
                Arguments.of("n negative", integers(N.negate(), E), MALFORMED + "n is negative"),
                Arguments.of("n with a needless leading zero", der(TestKeys.element(0x30,
                        concat(TestKeys.element(0x02, concat(new byte[] {0}, N.toByteArray())),
                               TestKeys.element(0x02, E.toByteArray())))),
                        MALFORMED + "n is not in DER's shortest form"),
                Arguments.of("e an OCTET STRING", der(TestKeys.element(0x30,
                        concat(TestKeys.element(0x02, N.toByteArray()),
                               TestKeys.element(0x04, E.toByteArray())))),
                        MALFORMED + "e is not an INTEGER (tag 0x4)"),
                Arguments.of("e empty", der(TestKeys.element(0x30,
                        concat(TestKeys.element(0x02, N.toByteArray()),
                               TestKeys.element(0x02, new byte[0])))),
                        MALFORMED + "e is an INTEGER with no content"),
                Arguments.of("a modulus of 16385 bits", integers(n16385, E),
                        "the key's modulus n has 16385 bits, more than the 16384 a key may have"),
                Arguments.of("a modulus of a million bits",
                        integers(BigInteger.ONE.shiftLeft(1000000).add(BigInteger.ONE), E),
                        "has 1000001 bits, more than the 16384"),
                Arguments.of("a modulus of 95 bits",
                        integers(BigInteger.ONE.shiftLeft(94).add(BigInteger.ONE), E),
                        "the key's modulus n has 95 bits, fewer than the 96 a key must have"),
                Arguments.of("an even modulus", integers(n16384.subtract(BigInteger.ONE), E),
                        "the key's modulus n is even"),
                Arguments.of("e = 2^32 + 1", integers(N, TWO_TO_32.add(BigInteger.ONE)),
                        "the key's public exponent e is larger than 2^32, the most a key may have"),
                Arguments.of("e = n - 2", integers(N, N.subtract(BigInteger.valueOf(2))),
                        "the key's public exponent e is larger than 2^32"),
                Arguments.of("e = 7", integers(N, BigInteger.valueOf(7)),
                        "the key's public exponent e is 7, less than the 8 the scheme needs"),
                Arguments.of("e = 0", integers(N, BigInteger.ZERO),
                        "the key's public exponent e is 0"));
    }

    private static byte[] concat(byte[] a, byte[] b) {
        byte[] both = Arrays.copyOf(a, a.length + b.length);
        System.arraycopy(b, 0, both, a.length, b.length);
        return both;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedTexts")
    void aTextThatIsNoUsablePublicKeyIsRefusedSayingWhy(String name, String text,
            String expected) {
        IllegalArgumentException refused = assertThrows(IllegalArgumentException.class,
                () -> PellacorVerifier.fromKeyText(ascii(text)));

        assertTrue(refused.getMessage().contains(expected), refused.getMessage());
    }

    /** The bounds themselves are keys: each reads. */
    static Stream<Arguments> keysAtTheBounds() {
        return Stream.of(
                Arguments.of("a 96-bit modulus", BigInteger.ONE.shiftLeft(95).add(BigInteger.ONE), E),
                Arguments.of("a 16384-bit modulus", BigInteger.ONE.shiftLeft(16383).add(
                        BigInteger.ONE), E),
                Arguments.of("e = 8", N, BigInteger.valueOf(8)),
                Arguments.of("e = 2^32", N, TWO_TO_32));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("keysAtTheBounds")
    void aKeyAtEachBoundIsRead(String name, BigInteger n, BigInteger e) {
        PellacorVerifier verifier = PellacorVerifier.fromKeyText(ascii(integers(n, e)));

        assertEquals((n.bitLength() + 7) / 8, verifier.signatureLength());
        assertFalse(verifier.verify(VECTOR.message, new byte[verifier.signatureLength()]));
    }

    @Test
    void aPrivateKeyIsRefusedWithTheWayToItsPublicKeyAndNoneOfItsNumbers(@TempDir Path dir)
            throws IOException {
        Path file = dir.resolve("esig2046.dat");
        Files.write(file, ascii(VECTOR.keyFile));

        IllegalArgumentException fromText = assertThrows(IllegalArgumentException.class,
                () -> PellacorVerifier.fromKeyText(ascii(VECTOR.keyFile)));
        IllegalArgumentException fromFile = assertThrows(IllegalArgumentException.class,
                () -> PellacorVerifier.load(file));

        assertTrue(fromText.getMessage().contains("this is a private key"), fromText.getMessage());
        assertTrue(fromText.getMessage().contains("pellacor-keygen --public KEYFILE > esig2046.pub"),
                fromText.getMessage());
        assertTrue(fromFile.getMessage().startsWith("public key file " + file.toAbsolutePath()
                + ": this is a private key"), fromFile.getMessage());
        assertTrue(fromFile.getMessage().contains("pellacor-keygen --public " + file + " > "),
                fromFile.getMessage());
        String p = TestKeys.components(VECTOR.keyFile).get(2).toString(16);
        for (String message : Arrays.asList(fromText.getMessage(), fromFile.getMessage())) {
            assertFalse(message.toLowerCase(Locale.ROOT).contains(p.substring(0, 16)), message);
        }
    }

    @Test
    void aFileIsReadOnceAndVerifiesAsItsText(@TempDir Path dir) throws IOException {
        Path file = dir.resolve("esig2046.pub");
        Files.write(file, ascii(text()));

        PellacorVerifier verifier = PellacorVerifier.load(file);
        Files.write(file, ascii("not a key"));

        assertTrue(verifier.verify(VECTOR.message, VECTOR.signature));
    }

    @Test
    void aFileThatCannotBeAKeyIsAnIoError(@TempDir Path dir) throws IOException {
        Path missing = dir.resolve("missing.pub");
        Path large = dir.resolve("large.pub");
        byte[] text = new byte[(1 << 20) + 1];
        Arrays.fill(text, (byte) ' ');
        Files.write(large, text);
        Path exact = dir.resolve("exact.pub");
        byte[] padded = Arrays.copyOf(ascii(text()), 1 << 20);
        Arrays.fill(padded, text().length(), padded.length, (byte) '\n');
        Files.write(exact, padded);

        assertThrows(NoSuchFileException.class, () -> PellacorVerifier.load(missing));
        FileSystemException directory = assertThrows(FileSystemException.class,
                () -> PellacorVerifier.load(dir));
        assertTrue(directory.getMessage().endsWith("is not a regular file"));
        FileSystemException tooLarge = assertThrows(FileSystemException.class,
                () -> PellacorVerifier.load(large));
        assertTrue(tooLarge.getMessage().contains("is larger than 1048576 bytes"));
        assertTrue(PellacorVerifier.load(exact).verify(VECTOR.message, VECTOR.signature),
                "a file of exactly 1 MiB is read");
    }

    @Test
    void aFifoIsRefusedWithoutWaitingForAWriter(@TempDir Path dir) throws Exception {
        Path fifo = dir.resolve("fifo.pub");
        Process mkfifo;
        try {
            mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start();
        } catch (IOException missing) {
            org.junit.jupiter.api.Assumptions.assumeTrue(false, "skipped: no mkfifo");
            return;
        }
        assertEquals(0, mkfifo.waitFor());

        FileSystemException refused = assertThrows(FileSystemException.class,
                () -> PellacorVerifier.load(fifo));
        assertTrue(refused.getMessage().endsWith("is not a regular file"));
    }

    @Test
    void nullArgumentsAreNullPointerExceptions() {
        PellacorVerifier verifier = PellacorVerifier.fromKeyText(ascii(text()));

        assertThrows(NullPointerException.class, () -> PellacorVerifier.load(null));
        assertThrows(NullPointerException.class, () -> PellacorVerifier.fromKeyText(null));
        assertThrows(NullPointerException.class, () -> verifier.verify(null, VECTOR.signature));
        assertThrows(NullPointerException.class, () -> verifier.verify(VECTOR.message, null));
    }

    @Test
    void theCallersTextIsLeftAsItWas() {
        byte[] text = ascii(text());
        byte[] copy = text.clone();

        PellacorVerifier.fromKeyText(text);

        assertTrue(Arrays.equals(copy, text));
    }
}
