package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.math.BigInteger;
import java.security.ProviderException;
import java.time.Duration;
import java.util.List;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

class FailureTest {
    private static final byte[] MESSAGE = "failure".getBytes();
    // Generous: a crafted key must fail at once; this only catches a call that never returns.
    private static final Duration HANG_LIMIT = Duration.ofSeconds(5);

    @AfterEach
    void laterCallsWorkAgain() {
        TestKeys.install(TestKeys.standard());
        assertTrue(Pellacor.verify(MESSAGE, Pellacor.sign(MESSAGE)));
    }

    private static void assertNamesTheKeyFile(ProviderException failure) {
        String message = failure.getMessage();
        assertTrue(message.contains("esig2046.dat"), message);
        assertTrue(message.contains(System.getProperty("user.dir")), message);
    }

    @Test
    void aMissingKeyFileFailsBothMethodsWithWhereItWasLookedFor() {
        TestKeys.remove();
        byte[] signature = new byte[256];

        assertNamesTheKeyFile(assertThrows(ProviderException.class, () -> Pellacor.sign(MESSAGE)));
        assertNamesTheKeyFile(assertThrows(ProviderException.class, () -> Pellacor.verify(MESSAGE, signature)));
    }

    @Test
    void aKeyFileThatIsADirectoryFails() throws Exception {
        TestKeys.remove();
        java.nio.file.Files.createDirectory(TestKeys.KEY_FILE);
        try {
            assertNamesTheKeyFile(assertThrows(ProviderException.class, () -> Pellacor.sign(MESSAGE)));
        } finally {
            java.nio.file.Files.delete(TestKeys.KEY_FILE);
        }
    }

    private static String withNumbers(Function<List<BigInteger>, BigInteger[]> change) {
        return TestKeys.keyText(change.apply(TestKeys.components(TestKeys.standard())));
    }

    private static final BigInteger TWO = BigInteger.TWO;

    /** Key files built from the standard key that no call may accept. */
    static Stream<Arguments> brokenKeyFiles() {
        String hex = TestKeys.standard().strip();
        return Stream.of(
                Arguments.of("empty file", ""),
                Arguments.of("only whitespace", " \r\n\t\n"),
                Arguments.of("not hexadecimal at all", "this is not a key file, just prose\n"),
                Arguments.of("the DER cut in half", hex.substring(0, hex.length() / 2)),
                Arguments.of("the DER without its last byte", hex.substring(0, hex.length() - 2)),
                Arguments.of("an INTEGER instead of a SEQUENCE", "020101"),
                Arguments.of("a public key: SEQUENCE of n and e only",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1)})),
                Arguments.of("three INTEGERs", withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(2)})),
                Arguments.of("a fifth INTEGER inside the SEQUENCE",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(2), k.get(3), BigInteger.ONE})));
    }

    /** Key files that decode, but whose numbers do not fit together. */
    static Stream<Arguments> inconsistentKeys() {
        return Stream.of(
                Arguments.of("modulus plus two (not p*p*q)",
                        withNumbers(k -> new BigInteger[] {k.get(0).add(TWO), k.get(1), k.get(2), k.get(3)})),
                Arguments.of("modulus p*q instead of p*p*q",
                        withNumbers(k -> new BigInteger[] {k.get(2).multiply(k.get(3)), k.get(1), k.get(2), k.get(3)})),
                Arguments.of("p and q swapped",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(3), k.get(2)})),
                Arguments.of("p plus two",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(2).add(TWO), k.get(3)})),
                Arguments.of("public exponent equal to p (signs, but never verifies)",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(2), k.get(2), k.get(3)})),
                Arguments.of("public exponent 7, below the scheme's minimum",
                        withNumbers(k -> new BigInteger[] {k.get(0), BigInteger.valueOf(7), k.get(2), k.get(3)})),
                Arguments.of("public exponent zero",
                        withNumbers(k -> new BigInteger[] {k.get(0), BigInteger.ZERO, k.get(2), k.get(3)})),
                Arguments.of("even modulus",
                        withNumbers(k -> new BigInteger[] {k.get(0).add(BigInteger.ONE), k.get(1), k.get(2), k.get(3)})),
                Arguments.of("modulus one",
                        withNumbers(k -> new BigInteger[] {BigInteger.ONE, k.get(1), k.get(2), k.get(3)})),
                Arguments.of("all numbers zero",
                        withNumbers(k -> new BigInteger[] {BigInteger.ZERO, BigInteger.ZERO, BigInteger.ZERO, BigInteger.ZERO})),
                Arguments.of("negative modulus",
                        withNumbers(k -> new BigInteger[] {k.get(0).negate(), k.get(1), k.get(2), k.get(3)})));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource({"brokenKeyFiles", "inconsistentKeys"})
    void signRefusesTheKeyPromptly(String name, String keyFile) {
        TestKeys.install(keyFile);

        ProviderException failure = assertTimeoutPreemptively(HANG_LIMIT,
                () -> assertThrows(ProviderException.class, () -> Pellacor.sign(MESSAGE)));

        assertNamesTheKeyFile(failure);
        String modulusHex = TestKeys.components(TestKeys.standard()).get(0).toString(16);
        assertFalse(failure.getMessage().toLowerCase().contains(modulusHex.substring(0, 16)),
                "the message must not carry key material");
    }

    /** A good signature of MESSAGE, made before `keyFile` replaced the standard key. */
    private static byte[] signatureUnderStandardKeyThenInstall(String keyFile) {
        TestKeys.install(TestKeys.standard());
        byte[] signature = Pellacor.sign(MESSAGE);
        TestKeys.install(keyFile);
        return signature;
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("brokenKeyFiles")
    void verifyRefusesAKeyFileThatDoesNotDecode(String name, String keyFile) {
        byte[] signature = signatureUnderStandardKeyThenInstall(keyFile);

        assertNamesTheKeyFile(assertThrows(ProviderException.class, () -> Pellacor.verify(MESSAGE, signature)));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("inconsistentKeys")
    void verifyUnderAnInconsistentKeyDependsOnlyOnItsPublicPart(String name, String keyFile) {
        byte[] signature = signatureUnderStandardKeyThenInstall(keyFile);
        // Verification uses n and e alone: a key whose n and e are intact still accepts.
        boolean samePublicPart = TestKeys.components(keyFile).subList(0, 2)
                .equals(TestKeys.components(TestKeys.standard()).subList(0, 2));

        // Either the verdict, or a ProviderException for a key the scheme cannot use at all.
        assertTimeoutPreemptively(HANG_LIMIT, () -> {
            try {
                assertEquals(samePublicPart, Pellacor.verify(MESSAGE, signature));
            } catch (ProviderException refused) {
                assertFalse(samePublicPart, "a usable public part must give a verdict");
                assertNamesTheKeyFile(refused);
            }
        });
    }

    @Test
    void nullMessageToSignIsANullPointerExceptionNamingIt() {
        NullPointerException failure = assertThrows(NullPointerException.class, () -> Pellacor.sign(null));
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
