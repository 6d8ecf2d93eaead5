package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.ProviderException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * PellacorVerifier, reading the public key pellacor-keygen --public exports, against the native
 * Pellacor.verify reading the private key file: the same verdict on every signature of the key's
 * length, over the published vectors, keys of every size from the smallest to the largest the
 * library accepts, several public exponents, thousands of signed messages and tampered
 * signatures.
 */
class VerifierAgreementTest {
    private static final Map<String, String> EXPORTED = new ConcurrentHashMap<String, String>();

    /** The key's public key text, as pellacor-keygen --public writes it. */
    static String exported(String keyFile) {
        String known = EXPORTED.get(keyFile);
        if (known == null) {
            known = export(keyFile);
            EXPORTED.put(keyFile, known);
        }
        return known;
    }

    /** Runs pellacor-keygen --public on a file holding `keyFile`; its exit status, out and err. */
    static String[] runExport(byte[] keyFile) {
        String keygen = System.getProperty("pellacor.keygen");
        assertNotNull(keygen, "set -Dpellacor.keygen to the pellacor-keygen binary");
        try {
            Path dir = Files.createTempDirectory("pellacor-public");
            Path file = dir.resolve("key.dat");
            Files.write(file, keyFile);
            Path out = dir.resolve("out");
            Path err = dir.resolve("err");
            Process process = new ProcessBuilder(keygen, "--public", file.toString())
                    .redirectOutput(out.toFile()).redirectError(err.toFile()).start();
            if (!process.waitFor(60, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                throw new IllegalStateException("pellacor-keygen --public did not end in 60 s");
            }
            String[] result = {String.valueOf(process.exitValue()),
                new String(Files.readAllBytes(out), StandardCharsets.US_ASCII),
                new String(Files.readAllBytes(err), StandardCharsets.UTF_8)};
            for (Path made : Arrays.asList(file, out, err, dir)) {
                Files.delete(made);
            }
            return result;
        } catch (IOException | InterruptedException e) {
            throw new IllegalStateException(e);
        }
    }

    private static String export(String keyFile) {
        String[] result = runExport(keyFile.getBytes(StandardCharsets.US_ASCII));
        assertEquals("0", result[0], "pellacor-keygen --public failed: " + result[2]);
        assertEquals("", result[2]);
        return result[1];
    }

    static PellacorVerifier verifierOf(String keyFile) {
        return PellacorVerifier.fromKeyText(exported(keyFile).getBytes(StandardCharsets.US_ASCII));
    }

    /** The 16384-bit key, the largest modulus the library accepts, made once and kept. */
    static String largestKey() {
        try (InputStream in = VerifierAgreementTest.class.getResourceAsStream("16384-bit-key.dat")) {
            assertNotNull(in, "the resource 16384-bit-key.dat is not in the test jar");
            ByteArrayOutputStream text = new ByteArrayOutputStream();
            byte[] buffer = new byte[8192];
            for (int got; (got = in.read(buffer)) > 0; ) {
                text.write(buffer, 0, got);
            }
            return new String(text.toByteArray(), StandardCharsets.US_ASCII);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    /** A key with the primes of `keyFile` and another public exponent. */
    private static String withExponent(String keyFile, BigInteger e) {
        List<BigInteger> k = TestKeys.components(keyFile);
        return TestKeys.keyText(k.get(0), e, k.get(2), k.get(3));
    }

    static final class Key {
        final String name;
        final String keyFile;
        final int messages;

        Key(String name, String keyFile, int messages) {
            this.name = name;
            this.keyFile = keyFile;
            this.messages = messages;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    /** Every size class of key, a few exponents, and how many random messages each signs. */
    static Stream<Key> keys() {
        BigInteger twoTo32 = BigInteger.ONE.shiftLeft(32);
        return Stream.of(
                new Key("96 bits, the smallest", TestKeys.generated(96, "verifier"), 200),
                new Key("768 bits", TestKeys.generated(768, "verifier"), 200),
                new Key("1536 bits", TestKeys.generated(1536, "verifier"), 200),
                new Key("2046 bits, the default", TestKeys.standard(), 1500),
                new Key("3072 bits", TestKeys.generated(3072, "verifier"), 100),
                new Key("4095 bits", TestKeys.generated(4095, "verifier"), 100),
                new Key("16384 bits, the largest", largestKey(), 20),
                new Key("2046 bits, e = 8", withExponent(TestKeys.standard(), BigInteger.valueOf(8)),
                        100),
                new Key("2046 bits, e = 65537",
                        withExponent(TestKeys.standard(), BigInteger.valueOf(65537)), 100),
                new Key("2046 bits, e = 2^32 - 1",
                        withExponent(TestKeys.standard(), twoTo32.subtract(BigInteger.ONE)), 100),
                new Key("2046 bits, e = 2^32, the largest",
                        withExponent(TestKeys.standard(), twoTo32), 100),
                new Key("96 bits, e = 2^32", withExponent(TestKeys.generated(96, "verifier"),
                        twoTo32), 100));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("keys")
    void bothVerifiersAcceptEverySignatureAndRefuseItsChanges(Key key) {
        TestKeys.install(key.keyFile);
        PellacorVerifier verifier = verifierOf(key.keyFile);
        Random random = new Random(key.name.hashCode());
        for (int i = 0; i < key.messages; i++) {
            byte[] message = new byte[random.nextInt(300)];
            random.nextBytes(message);
            byte[] signature = Pellacor.sign(message);
            assertEquals(verifier.signatureLength(), signature.length);
            assertAgree(message, signature, verifier, true);

            byte[] flipped = signature.clone();
            flipped[random.nextInt(flipped.length)] ^= (byte) (1 << random.nextInt(8));
            assertAgree(message, flipped, verifier, null);
            byte[] other = message.clone();
            if (other.length == 0) {
                other = new byte[] {0};
            } else {
                other[random.nextInt(other.length)] ^= 1;
            }
            assertAgree(other, signature, verifier, false);
        }
    }

    /** Both give the same verdict, and `expected` unless it is null. */
    private static void assertAgree(byte[] message, byte[] signature, PellacorVerifier verifier,
            Boolean expected) {
        boolean nativeVerdict = Pellacor.verify(message, signature);
        assertEquals(nativeVerdict, verifier.verify(message, signature),
                () -> "the verifiers disagree on " + TestKeys.hex(signature) + " for message "
                        + TestKeys.hex(message));
        if (expected != null) {
            assertEquals(expected.booleanValue(), nativeVerdict);
        }
    }

    interface Change {
        byte[] apply(byte[] signature, BigInteger modulus);
    }

    private static byte[] flip(byte[] bytes, int index, int bit) {
        byte[] copy = bytes.clone();
        copy[index] ^= (byte) (1 << bit);
        return copy;
    }

    /** `value` as a big-endian number of `length` bytes (its low bytes, if it is longer). */
    private static byte[] fixed(BigInteger value, int length) {
        byte[] out = new byte[length];
        byte[] digits = value.toByteArray();
        int take = Math.min(length, digits.length);
        System.arraycopy(digits, digits.length - take, out, length - take, take);
        return out;
    }

    private static Object[] row(String name, Change change) {
        return new Object[] {name, change, false};
    }

    /** Signatures of the key's length, changed in each place a fault could hide, and the verdict
     * both must give. */
    static List<Object[]> changes() {
        List<Object[]> rows = new ArrayList<Object[]>();
        rows.add(row("first bit", (s, n) -> flip(s, 0, 7)));
        rows.add(row("lowest bit of the first byte", (s, n) -> flip(s, 0, 0)));
        rows.add(row("a bit of the second byte", (s, n) -> flip(s, 1, 3)));
        rows.add(row("a bit in the middle", (s, n) -> flip(s, s.length / 2, 5)));
        rows.add(row("a bit of the byte before the last", (s, n) -> flip(s, s.length - 2, 1)));
        rows.add(row("last bit", (s, n) -> flip(s, s.length - 1, 0)));
        rows.add(row("top bit of the last byte", (s, n) -> flip(s, s.length - 1, 7)));
        rows.add(row("first and last bytes swapped", (s, n) -> {
            byte[] copy = s.clone();
            copy[0] = s[s.length - 1];
            copy[s.length - 1] = s[0];
            return copy;
        }));
        rows.add(row("all zero", (s, n) -> new byte[s.length]));
        rows.add(row("one", (s, n) -> fixed(BigInteger.ONE, s.length)));
        rows.add(row("all 0xFF", (s, n) -> {
            byte[] ones = new byte[s.length];
            Arrays.fill(ones, (byte) 0xff);
            return ones;
        }));
        rows.add(row("n - 1", (s, n) -> fixed(n.subtract(BigInteger.ONE), s.length)));
        rows.add(row("n", (s, n) -> fixed(n, s.length)));
        rows.add(row("n + 1", (s, n) -> fixed(n.add(BigInteger.ONE), s.length)));
        rows.add(row("s + n (its low bytes, where longer)",
                (s, n) -> fixed(new BigInteger(1, s).add(n), s.length)));
        rows.add(row("s - 1", (s, n) -> fixed(new BigInteger(1, s).subtract(BigInteger.ONE),
                s.length)));
        // (n - s)^e = s^e mod n for an even e, such as these keys' 32: a second signature of the
        // same message, which the scheme accepts.
        rows.add(new Object[] {"n - s, with an even e",
            (Change) (s, n) -> fixed(n.subtract(new BigInteger(1, s)), s.length), true});
        return rows;
    }

    static Stream<Arguments> keysAndChanges() {
        List<Key> keys = Arrays.asList(new Key("96 bits", TestKeys.generated(96, "verifier"), 0),
                new Key("2046 bits", TestKeys.standard(), 0),
                new Key("4095 bits", TestKeys.generated(4095, "verifier"), 0),
                new Key("16384 bits", largestKey(), 0));
        List<Arguments> rows = new ArrayList<Arguments>();
        for (Key key : keys) {
            for (Object[] change : changes()) {
                rows.add(Arguments.of(key, change[0], change[1], change[2]));
            }
        }
        return rows.stream();
    }

    @ParameterizedTest(name = "{0}: {1}")
    @MethodSource("keysAndChanges")
    void aChangedSignatureGetsTheSameVerdictFromBoth(Key key, String name, Change change,
            boolean verdict) {
        TestKeys.install(key.keyFile);
        PellacorVerifier verifier = verifierOf(key.keyFile);
        byte[] message = ("changed signature: " + name).getBytes(StandardCharsets.US_ASCII);
        BigInteger modulus = TestKeys.components(key.keyFile).get(0);
        byte[] signature = Pellacor.sign(message);
        byte[] changed = change.apply(signature, modulus);
        // Some changes leave a signature as it was (swapping two equal bytes): sign afresh, as
        // every signature draws its own random value, until the change changes something.
        for (int tries = 0; Arrays.equals(signature, changed) && tries < 16; tries++) {
            signature = Pellacor.sign(message);
            changed = change.apply(signature, modulus);
        }

        assertEquals(signature.length, changed.length);
        assertFalse(Arrays.equals(signature, changed), "the change changed nothing");
        assertAgree(message, changed, verifier, verdict);
    }

    /** Lengths other than the key's: the verifier refuses them all; the native verify reads the
     * first bytes of a longer array and ignores the rest. */
    static Stream<Arguments> otherLengths() {
        return Stream.of(
                Arguments.of("empty", (UnaryOperator<byte[]>) s -> new byte[0], false),
                Arguments.of("one byte short, the last dropped",
                        (UnaryOperator<byte[]>) s -> Arrays.copyOf(s, s.length - 1), false),
                Arguments.of("one byte short, the first dropped",
                        (UnaryOperator<byte[]>) s -> Arrays.copyOfRange(s, 1, s.length), false),
                Arguments.of("a zero byte in front", (UnaryOperator<byte[]>) s -> {
                    byte[] longer = new byte[s.length + 1];
                    System.arraycopy(s, 0, longer, 1, s.length);
                    return longer;
                }, false),
                Arguments.of("one byte more at the end",
                        (UnaryOperator<byte[]>) s -> Arrays.copyOf(s, s.length + 1), true),
                Arguments.of("twice as long",
                        (UnaryOperator<byte[]>) s -> Arrays.copyOf(s, 2 * s.length), true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("otherLengths")
    void anyOtherLengthIsFalseForTheVerifier(String name, UnaryOperator<byte[]> change,
            boolean nativeVerdict) {
        TestKeys.install(TestKeys.standard());
        PellacorVerifier verifier = verifierOf(TestKeys.standard());
        byte[] message = name.getBytes(StandardCharsets.US_ASCII);
        byte[] changed = change.apply(Pellacor.sign(message));

        assertFalse(verifier.verify(message, changed));
        assertEquals(nativeVerdict, Pellacor.verify(message, changed));
    }

    static Stream<PublishedVectors.Vector> published() throws IOException {
        return PublishedVectors.all().stream();
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("published")
    void everyPublishedVectorGetsItsVerdictFromBoth(PublishedVectors.Vector vector) {
        TestKeys.install(vector.keyFile);
        PellacorVerifier verifier = verifierOf(vector.keyFile);

        assertEquals(vector.valid, verifier.verify(vector.message, vector.signature));
        assertEquals(vector.valid, Pellacor.verify(vector.message, vector.signature));
        byte[] signature = Pellacor.sign(vector.message);
        assertTrue(verifier.verify(vector.message, signature));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("published")
    void theExportIsTheDependencysOwnPublicKeyEncoding(PublishedVectors.Vector vector) {
        // The published blocks with a PublicKey field give Crypto++'s own DER of it; the others
        // the DER of their n and e, written as the key file is (upper case, one line).
        assertEquals(vector.publicKey.replaceAll("[ \t]", ""), exported(vector.keyFile));
    }

    /** Key files the library refuses; the key tool exports no public key of any. */
    static Stream<Arguments> refusedKeyFiles() {
        List<BigInteger> k = TestKeys.components(TestKeys.standard());
        return Stream.of(
                Arguments.of("p equal to q", TestKeys.keyText(k.get(2).pow(3), k.get(1), k.get(2),
                        k.get(2))),
                Arguments.of("public exponent 2^32 + 1", TestKeys.keyText(k.get(0),
                        BigInteger.ONE.shiftLeft(32).add(BigInteger.ONE), k.get(2), k.get(3))),
                Arguments.of("modulus plus two", TestKeys.keyText(k.get(0).add(BigInteger.valueOf(2)),
                        k.get(1), k.get(2), k.get(3))),
                Arguments.of("a public key, not a private one", exported(TestKeys.standard())),
                Arguments.of("not hexadecimal", "this is not a key\n"),
                Arguments.of("empty", ""));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedKeyFiles")
    void theKeyToolExportsNoKeyTheLibraryRefusesAndSaysWhyAsTheLibraryDoes(String name,
            String keyFile) {
        TestKeys.install(keyFile);
        ProviderException refused = null;
        try {
            Pellacor.verify(new byte[0], new byte[256]);
        } catch (ProviderException e) {
            refused = e;
        }
        assertNotNull(refused, "the library took the key");
        String cause = refused.getMessage().substring(refused.getMessage().indexOf(": ") + 2);

        String[] result = runExport(keyFile.getBytes(StandardCharsets.US_ASCII));

        assertEquals("1", result[0]);
        assertEquals("", result[1], "nothing on standard output");
        assertTrue(result[2].startsWith("pellacor-keygen: cannot export the public key of /"),
                result[2]);
        assertTrue(result[2].trim().endsWith(": " + cause), result[2] + " does not end with " + cause);
    }

    @Test
    void oneVerifierServesManyThreadsAtOnce() throws Exception {
        TestKeys.install(TestKeys.standard());
        final PellacorVerifier verifier = verifierOf(TestKeys.standard());
        final List<byte[]> messages = new ArrayList<byte[]>();
        final List<byte[]> signatures = new ArrayList<byte[]>();
        for (int i = 0; i < 64; i++) {
            byte[] message = ("message " + i).getBytes(StandardCharsets.US_ASCII);
            messages.add(message);
            signatures.add(Pellacor.sign(message));
        }
        ExecutorService pool = Executors.newFixedThreadPool(8);
        try {
            List<Future<Integer>> wrong = new ArrayList<Future<Integer>>();
            for (int t = 0; t < 8; t++) {
                final int offset = t;
                wrong.add(pool.submit(() -> {
                    int errors = 0;
                    for (int i = 0; i < 400; i++) {
                        int m = (i + offset) % messages.size();
                        int s = (i * 7 + offset) % messages.size();
                        if (verifier.verify(messages.get(m), signatures.get(s)) != (m == s)) {
                            errors++;
                        }
                    }
                    return errors;
                }));
            }
            for (Future<Integer> errors : wrong) {
                assertEquals(0, errors.get(60, TimeUnit.SECONDS).intValue());
            }
        } finally {
            pool.shutdownNow();
        }
    }
}
