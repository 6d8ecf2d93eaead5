package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.ProviderException;
import java.time.Duration;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Every way a call fails, on a Java 8 JVM: each key file that cannot be read or trusted fails both
 * methods promptly with a ProviderException that names the key file, the directory and the
 * cause, the next call under a good key works, and a null argument is a NullPointerException
 * naming it.
 */
class RefusalTest {
    private static final byte[] MESSAGE = "refused".getBytes(StandardCharsets.UTF_8);
    // Generous: a refused key file fails at once; this only catches a call that never returns.
    private static final Duration HANG_LIMIT = Duration.ofSeconds(5);
    private static final BigInteger TWO = BigInteger.valueOf(2);
    private static final String NOT_A_KEY = "does not hold the hexadecimal DER text";
    private static final String INVALID_KEY = "not a valid ESIGN key";
    private static final String LARGE_MODULUS = "bits, more than the 16384 a key may have";
    private static final String LARGE_EXPONENT = "public exponent e is larger than 2^32";

    /** A signature of MESSAGE under the standard key, made before any test changes the key. */
    private static final byte[] SIGNATURE = signatureUnderStandardKey();

    private static byte[] signatureUnderStandardKey() {
        ReadyKeys.install(ReadyKeys.standard());
        return Pellacor.sign(MESSAGE);
    }

    @AfterEach
    void laterCallsWorkAgain() throws IOException {
        Files.deleteIfExists(ReadyKeys.KEY_FILE);  // whatever a case put there, a directory too
        ReadyKeys.install(ReadyKeys.standard());
        assertTrue(Pellacor.verify(MESSAGE, Pellacor.sign(MESSAGE)));
    }

    private static void assertBothMethodsRefuse(String cause) {
        assertRefuses(cause, () -> Pellacor.sign(MESSAGE));
        assertRefuses(cause, () -> Pellacor.verify(MESSAGE, SIGNATURE));
    }

    private static void assertRefuses(String cause, Runnable call) {
        ProviderException failure = assertTimeoutPreemptively(HANG_LIMIT,
                () -> assertThrows(ProviderException.class, call::run));
        String message = failure.getMessage();
        assertTrue(message.contains("\"esig2046.dat\" in " + System.getProperty("user.dir") + ":"),
                message);
        assertTrue(message.contains(cause), () -> "cause \"" + cause + "\" missing: " + message);
        String modulusHex = ReadyKeys.components(ReadyKeys.standard()).get(0).toString(16);
        assertFalse(message.toLowerCase().contains(modulusHex.substring(0, 16)),
                "the message must not carry key material");
    }

    interface KeyFilePlacement {
        void place(Path keyFile) throws Exception;
    }

    private static void run(String... command) throws Exception {
        Process process = new ProcessBuilder(command).inheritIO().start();
        assertTrue(process.waitFor(30, TimeUnit.SECONDS) && process.exitValue() == 0,
                String.join(" ", command));
    }

    private static Arguments placed(String name, String cause, KeyFilePlacement placement) {
        return Arguments.of(name, cause, placement);
    }

    static Stream<Arguments> unreadableKeyFiles() {
        return Stream.of(
                placed("missing", "No such file or directory", file -> {}),
                placed("a FIFO with no writer", "is not a regular file (it is a FIFO)",
                        file -> run("mkfifo", file.toString())),
                placed("a symbolic link to an endless device",
                        "is not a regular file (it is a character device)",
                        file -> Files.createSymbolicLink(file, Paths.get("/dev/zero"))),
                placed("a directory", "is not a regular file (it is a directory)",
                        Files::createDirectory),
                placed("a symbolic link to itself", "Too many levels of symbolic links",
                        file -> Files.createSymbolicLink(file, file.getFileName())),
                placed("a dangling symbolic link", "No such file or directory",
                        file -> Files.createSymbolicLink(file, Paths.get("no-such-target"))),
                // A regular file of size 0 whose read fails with EIO.
                placed("a symbolic link to a file whose read fails", "Input/output error",
                        file -> Files.createSymbolicLink(file, Paths.get("/proc/self/mem"))),
                placed("a sparse 2 GiB file", "is 2147483648 bytes, more than the 1048576",
                        file -> {
                            try (RandomAccessFile sparse = new RandomAccessFile(file.toFile(),
                                    "rw")) {
                                sparse.setLength(2L << 30);
                            }
                        }),
                placed("a valid key followed by junk past the bound",
                        "is 1048577 bytes, more than the 1048576", file -> {
                            byte[] content = new byte[(1 << 20) + 1];
                            byte[] key = ReadyKeys.standard().getBytes(StandardCharsets.US_ASCII);
                            System.arraycopy(key, 0, content, 0, key.length);
                            Files.write(file, content);
                        }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unreadableKeyFiles")
    void aKeyFileThatCannotBeReadFailsBothMethodsWithItsCause(String name, String cause,
            KeyFilePlacement placement) throws Exception {
        Files.delete(ReadyKeys.KEY_FILE);
        placement.place(ReadyKeys.KEY_FILE);

        assertBothMethodsRefuse(cause);
    }

    private static String withNumbers(Function<List<BigInteger>, BigInteger[]> change) {
        return ReadyKeys.keyText(change.apply(ReadyKeys.components(ReadyKeys.standard())));
    }

    /** The standard key's e and p with `q` as its second prime, n made to fit: p * p * q. */
    private static BigInteger[] withSecondPrime(List<BigInteger> k, BigInteger q) {
        BigInteger p = k.get(2);
        return new BigInteger[] {p.multiply(p).multiply(q), k.get(1), p, q};
    }

    /** Odd p and q of 16000 bits each (not primes) and n = p * p * q, with e. */
    private static String hugeKey(BigInteger e) {
        BigInteger p = BigInteger.ONE.shiftLeft(15999).add(BigInteger.valueOf(12345));
        BigInteger q = BigInteger.ONE.shiftLeft(15999).add(BigInteger.ONE.shiftLeft(15997))
                .add(BigInteger.ONE);
        return ReadyKeys.keyText(p.multiply(p).multiply(q), e, p, q);
    }

    /** Key files that do not decode to a key, and keys that must not be used, with the cause. */
    static Stream<Arguments> refusedKeys() {
        String hex = ReadyKeys.standard().trim();
        return Stream.of(
                Arguments.of("empty file", NOT_A_KEY, ""),
                Arguments.of("not hexadecimal at all", NOT_A_KEY, "this is prose, not a key\n"),
                Arguments.of("the DER cut in half", NOT_A_KEY, hex.substring(0, hex.length() / 2)),
                Arguments.of("a public key: n and e only", NOT_A_KEY,
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1)})),
                Arguments.of("a fifth INTEGER", NOT_A_KEY, withNumbers(k -> new BigInteger[] {
                    k.get(0), k.get(1), k.get(2), k.get(3), TWO})),
                Arguments.of("modulus plus two", INVALID_KEY, withNumbers(k -> new BigInteger[] {
                    k.get(0).add(TWO), k.get(1), k.get(2), k.get(3)})),
                Arguments.of("p and q swapped", INVALID_KEY, withNumbers(k -> new BigInteger[] {
                    k.get(0), k.get(1), k.get(3), k.get(2)})),
                Arguments.of("public exponent 7", INVALID_KEY, withNumbers(k -> new BigInteger[] {
                    k.get(0), BigInteger.valueOf(7), k.get(2), k.get(3)})),
                Arguments.of("p equal to q", "p and q are equal", withNumbers(
                        k -> new BigInteger[] {k.get(2).pow(3), k.get(1), k.get(2), k.get(2)})),
                Arguments.of("q the next prime after p", "p and q are too close",
                        withNumbers(k -> withSecondPrime(k, k.get(2).nextProbablePrime()))),
                Arguments.of("a modulus of 16385 bits", "has 16385 " + LARGE_MODULUS,
                        withNumbers(k -> new BigInteger[] {
                            BigInteger.ONE.shiftLeft(16384).add(BigInteger.ONE), k.get(1),
                            k.get(2), k.get(3)})),
                Arguments.of("n of odd 16000-bit p and q, e = 32", LARGE_MODULUS,
                        hugeKey(BigInteger.valueOf(32))),
                Arguments.of("public exponent 2^32 + 1", LARGE_EXPONENT,
                        withNumbers(k -> new BigInteger[] {k.get(0),
                            BigInteger.ONE.shiftLeft(32).add(BigInteger.ONE), k.get(2),
                            k.get(3)})));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refusedKeys")
    void aKeyFileThatIsNoKeyToUseFailsBothMethods(String name, String cause, String keyFile) {
        ReadyKeys.install(keyFile);

        assertBothMethodsRefuse(cause);
    }

    @Test
    void aKeyWhoseExponentSharesAFactorWithPSignsNothingAndVerifiesNothing() {
        // With p a multiple of 3 and e = 9, e * r^(e-1) has no inverse modulo p, so no signature
        // verifies under the key's public part.
        ReadyKeys.install(withNumbers(k -> {
            BigInteger three = BigInteger.valueOf(3);
            BigInteger p = k.get(2).subtract(k.get(2).mod(three));
            if (!p.testBit(0)) {
                p = p.subtract(three);
            }
            BigInteger q = k.get(3);
            return new BigInteger[] {p.multiply(p).multiply(q), BigInteger.valueOf(9), p, q};
        }));

        assertRefuses("does not verify under its public part", () -> Pellacor.sign(MESSAGE));
        assertFalse(Pellacor.verify(MESSAGE, SIGNATURE));
    }

    @Test
    void nullMessageToSignIsANullPointerExceptionNamingIt() {
        NullPointerException failure =
                assertThrows(NullPointerException.class, () -> Pellacor.sign(null));
        assertEquals("message must not be null", failure.getMessage());
    }

    @ParameterizedTest(name = "null {0}")
    @ValueSource(strings = {"message", "signature"})
    void nullArgumentToVerifyIsANullPointerExceptionNamingIt(String argument) {
        byte[] bytes = new byte[256];
        byte[] message = argument.equals("message") ? null : bytes;
        byte[] signature = argument.equals("signature") ? null : bytes;

        NullPointerException failure =
                assertThrows(NullPointerException.class, () -> Pellacor.verify(message, signature));
        assertEquals(argument + " must not be null", failure.getMessage());
    }
}
