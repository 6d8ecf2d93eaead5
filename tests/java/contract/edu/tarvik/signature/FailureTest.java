package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.math.BigInteger;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.ProviderException;
import java.time.Duration;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * Every key file that cannot be read or trusted fails both methods promptly with a
 * ProviderException that names the key file, the directory and the cause, and the next call
 * under a good key works.
 */
class FailureTest {
    private static final byte[] MESSAGE = "failure".getBytes();
    // Generous: a refused key file fails at once; this only catches a call that never returns.
    private static final Duration HANG_LIMIT = Duration.ofSeconds(5);
    private static final BigInteger TWO = BigInteger.TWO;

    private static final String NOT_A_KEY = "does not hold the hexadecimal DER text";
    private static final String INVALID_KEY = "not a valid ESIGN key";
    private static final String EQUAL_PRIMES = "p and q are equal";
    private static final String CLOSE_PRIMES = "p and q are too close";
    private static final String LARGE_MODULUS = "bits, more than the 16384 a key may have";
    private static final String SMALL_MODULUS = "bits, fewer than the 96 a key must have";
    private static final String TOO_MANY_DRAWS = "no random value suited the key in 1024 draws";
    private static final String LARGE_EXPONENT = "public exponent e is larger than 2^32";
    private static final BigInteger TWO_TO_THE_32 = BigInteger.ONE.shiftLeft(32);

    /** Primes of 5462 bits whose n = p * p * q has 16384 bits, the most a modulus may have. */
    private static final BigInteger PRIME_AT_BOUND_P = new BigInteger(
            "201615ac10d946ed3b3537e514897558252f6003294127d5eae121fc3b31d07ff0513f59a0389f4edee6" +
            "e14bd7376973533aea9b41d38031c645c7a8e50b17a692c6e2112267c054dff96e0f30e93a57e6622d50" +
            "2886ad61c9b41cab7eecd22b09b443736c5330e25e81ad3ea73bfda625997b3fb9842095eb5afe146a21" +
            "d53c971525bbf3b44c3e4e76fca85e2fbb4ff86024dc732853a5f1f83dfd1a9325310644d9b98a588a2a" +
            "7bf7330c1ff3688c790410dc9bb8e2f2bc5ba8cb92dcabe33faadc22dcf58cabe841af9cbcf13d8ee905" +
            "dd6bbf49bc2f0ea0fcf87b8a2158baf97698e1fd4a1a93fb73919ab9f46f7e3419df059225bd92499cff" +
            "406745c08ddfc92180df37930284bc0651f883f768349080a1ae56254037a9f195918e2ed10878304254" +
            "9a1bef96a33a99cf70ff9da4ac4ffd8b93ccd928cb19310e928ac9ff96771cf102158de447bec028f19d" +
            "e4ef8d41caeece7a167321338e2ab1a4f3c5ed493de3137e66279c341c6fffdfab31736216951c4e4fd2" +
            "8e898b8e00b0d7abcd7870f31df891d464527ec8de2b4c74a3394333846c1f1259261cdef171be21ee2c" +
            "43bd1acd17c155742df61f9e61268dbb577616b3d2ac68a5f664e0ac5c2aa0166a1062e4df1274d3ae6d" +
            "b2fe3ce06203a4a86f4d772a85dedc75b72c033efef407a78b8f070f7ba1234da277c7bae5e869678e18" +
            "ef25ffc8fe92575f84e6cdeb2bc939f818d013921079794ac9a761cd3c8b93861453e327d8c976935ea1" +
            "87ea879ee13c84f77e483e59dc810b6ac57910ba7a3792950e6ff189fbcb495618ae4d3885c26ed63aab" +
            "2b4fdacc07b08eb7e662061e88bd6395b76fbc9bf4748198f333ef774a22d7f7e0971348c85f192c37f3" +
            "f983aa5fbfdbcf28341d9cefb62491a6b81dadedaf9797635e9acc49d089f0c6cf7be737bc081df739a9" +
            "70eeb48e10e69363de1f15", 16);
    private static final BigInteger PRIME_AT_BOUND_Q = new BigInteger(
            "23ae9641d5f60638d8405f82d38cf54b89acbf276597609d4bc2f9f42003fa126227caf7f36f7d200331" +
            "7e54e3a0742db92e5998666cf6a677401e7967cca48535ec21eb14b163ce5f166a9e1a3ca249a9c76b46" +
            "e4ac49d4b4e7d431029f11dbf3783f7e9aa9230aadf2d4beafba6689351b167162b2b12f1ee5b3f6f68e" +
            "6a803d7d3dcec8c52932788e2f3d1468e980f274bbafe222e850357239c399e434c7c02dc5876731ca33" +
            "5cd1bfd8e74b8c166a917aff2f36bd9056df261b524b2ff5b11c10f8f45787e43f1901ef79758cabf0f7" +
            "24e4cfc48809f7c00cee14c786a28504381b59b0439d491d18d331d05f6856323dffaafe6572cd009530" +
            "74e953e56a718a6addfcc2c8cb802c44bf43563ca7686ef7a670886bd80d2fc3ee10a634b743499cbc78" +
            "67050ae00cb1254f07162f6874b65e6686b9ad64c6884725d833bbacbac05c4f8ecff2140238c58ea263" +
            "5a4741cdd126ce47e71671b95b0aeebab27c1c5638f853402a478179e61737838998ef53bfcbfb92cb4c" +
            "43922ba821d9dc23a71d81bec4f1421971e6a7aeb7955ce9e8ebaf386c5ec7bb723faa71ea8702635dc8" +
            "8ed1b08ef54290f217664e3d3df1225257943fd000a280eaba003af64371cfd187990193e7d4fbde1971" +
            "9919513c84bc51fbd60a51ad0d2d305dfeefbbf5b18efbea7a62a0a78f6fea77056e44c2d4070e4ed28b" +
            "4bd94a669b6999cee8da22bec2c6b0d16454ea4ac18d34c8fe7c2abc228e26b59627e39426e19f7b2f1d" +
            "f239423aaae0eedf67b7671c3a670a905c65c7990f705d87482aeefdda441735e2aacdaf82b5f78053af" +
            "10675192531e8671fc1f4e1b6c157a12bcfae7e2151c097b2aa2342ff088380fd7e0534cadf99ea533fe" +
            "457fca1129d0fb0529e92fc6f9b322e1dab684eae32cbc0f9e1b8d67da7cca1e2dec1a8fdf7d7c0050b1" +
            "e0dc580f2354d6ebbf1963", 16);

    /** A signature of MESSAGE under the standard key, made before any test changes the key. */
    private static final byte[] SIGNATURE = signatureUnderStandardKey();

    private static byte[] signatureUnderStandardKey() {
        TestKeys.install(TestKeys.standard());
        return Pellacor.sign(MESSAGE);
    }

    @AfterEach
    void laterCallsWorkAgain() throws IOException {
        Files.deleteIfExists(TestKeys.KEY_FILE);  // whatever a case put there, a directory too
        TestKeys.install(TestKeys.standard());
        assertTrue(Pellacor.verify(MESSAGE, Pellacor.sign(MESSAGE)));
    }

    /** Both methods fail within the hang limit, naming the file, the directory and `cause`. */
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
        String modulusHex = TestKeys.components(TestKeys.standard()).get(0).toString(16);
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

    /** Things at the key file's name that are not a key file to read. */
    static Stream<Arguments> unreadableKeyFiles() {
        return Stream.of(
                Arguments.of("missing", "No such file or directory",
                        (KeyFilePlacement) file -> {}),
                Arguments.of("a FIFO with no writer", "is not a regular file (it is a FIFO)",
                        (KeyFilePlacement) file -> run("mkfifo", file.toString())),
                Arguments.of("a symbolic link to an endless device",
                        "is not a regular file (it is a character device)",
                        (KeyFilePlacement) file -> Files.createSymbolicLink(file,
                                Path.of("/dev/zero"))),
                Arguments.of("a directory", "is not a regular file (it is a directory)",
                        (KeyFilePlacement) Files::createDirectory),
                Arguments.of("a symbolic link to itself", "Too many levels of symbolic links",
                        (KeyFilePlacement) file -> Files.createSymbolicLink(file,
                                file.getFileName())),
                Arguments.of("a dangling symbolic link", "No such file or directory",
                        (KeyFilePlacement) file -> Files.createSymbolicLink(file,
                                Path.of("no-such-target"))),
                // A regular file of size 0 whose read fails with EIO (the memory of the process
                // at address 0, which is never mapped): the error's own words must reach the
                // caller.
                Arguments.of("a symbolic link to a file whose read fails",
                        "Input/output error",
                        (KeyFilePlacement) file -> Files.createSymbolicLink(file,
                                Path.of("/proc/self/mem"))),
                Arguments.of("a sparse 2 GiB file", "is 2147483648 bytes, more than the 1048576",
                        (KeyFilePlacement) file -> {
                            try (RandomAccessFile sparse = new RandomAccessFile(file.toFile(),
                                    "rw")) {
                                sparse.setLength(2L << 30);
                            }
                        }),
                Arguments.of("a valid key followed by junk past the bound",
                        "is 1048577 bytes, more than the 1048576",
                        (KeyFilePlacement) file -> {
                            byte[] content = new byte[(1 << 20) + 1];
                            byte[] key = TestKeys.standard().getBytes();
                            System.arraycopy(key, 0, content, 0, key.length);
                            Files.write(file, content);
                        }));
    }

    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"sign", "verify"})
    void aMissingKeyFileIsToldHowToMendIt(String method) {
        TestKeys.remove();
        String directory = System.getProperty("user.dir");

        ProviderException failure = assertThrows(ProviderException.class,
                () -> {
                    if (method.equals("sign")) {
                        Pellacor.sign(MESSAGE);
                    } else {
                        Pellacor.verify(MESSAGE, SIGNATURE);
                    }
                });
        assertEquals("cannot " + method + " with key file \"esig2046.dat\" in " + directory
                + ": No such file or directory; make one with pellacor-keygen " + directory
                + "/esig2046.dat, or run from the folder that holds it", failure.getMessage());
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unreadableKeyFiles")
    void aKeyFileThatCannotBeReadFailsBothMethodsWithItsCause(String name, String cause,
            KeyFilePlacement placement) throws Exception {
        Files.delete(TestKeys.KEY_FILE);
        placement.place(TestKeys.KEY_FILE);

        assertBothMethodsRefuse(cause);
    }

    @Test
    void aKeyFileAtTheBoundIsReadAndJudgedOnItsContent() throws Exception {
        byte[] content = new byte[1 << 20];
        Arrays.fill(content, (byte) '\n');
        byte[] key = TestKeys.standard().getBytes();
        System.arraycopy(key, 0, content, 0, key.length);
        TestKeys.install(content);

        assertTrue(Pellacor.verify(MESSAGE, Pellacor.sign(MESSAGE)));
    }

    private static String withNumbers(Function<List<BigInteger>, BigInteger[]> change) {
        return TestKeys.keyText(change.apply(TestKeys.components(TestKeys.standard())));
    }

    /** Key files that do not decode to a key. */
    static Stream<Arguments> undecodableKeyFiles() {
        String hex = TestKeys.standard().strip();
        return Stream.of(
                Arguments.of("empty file", ""),
                Arguments.of("only whitespace", " \r\n\t\n"),
                Arguments.of("not hexadecimal at all", "this is not a key file, just prose\n"),
                Arguments.of("the DER cut in half", hex.substring(0, hex.length() / 2)),
                Arguments.of("the DER without its last byte", hex.substring(0, hex.length() - 2)),
                // Line breaks make the text longer than twice its bytes: only the bytes decoded
                // may be read, not zero bytes after them that would complete q.
                Arguments.of("the DER wrapped at 64 digits, without its last digit",
                        wrapped(hex.substring(0, hex.length() - 1), 64)),
                Arguments.of("the DER wrapped at 64 digits, without its last byte",
                        wrapped(hex.substring(0, hex.length() - 2), 64)),
                Arguments.of("an INTEGER instead of a SEQUENCE", "020101"),
                Arguments.of("a public key: SEQUENCE of n and e only",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1)})),
                Arguments.of("three INTEGERs",
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(2)})),
                Arguments.of("a fifth INTEGER inside the SEQUENCE", withNumbers(
                        k -> new BigInteger[] {k.get(0), k.get(1), k.get(2), k.get(3), TWO})));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("undecodableKeyFiles")
    void aKeyFileThatDoesNotDecodeFailsBothMethods(String name, String keyFile) {
        TestKeys.install(keyFile);

        assertBothMethodsRefuse(NOT_A_KEY);
    }

    /** Key files that decode, but whose numbers must not be used, with the reason given. */
    static Stream<Arguments> untrustworthyKeys() {
        return Stream.of(
                Arguments.of("modulus plus two (not p*p*q)", INVALID_KEY,
                        withNumbers(k -> new BigInteger[] {k.get(0).add(TWO), k.get(1), k.get(2),
                            k.get(3)})),
                Arguments.of("modulus p*q instead of p*p*q (signing would never end)",
                        INVALID_KEY, withNumbers(k -> new BigInteger[] {
                            k.get(2).multiply(k.get(3)), k.get(1), k.get(2), k.get(3)})),
                Arguments.of("p and q swapped", INVALID_KEY,
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(3),
                            k.get(2)})),
                Arguments.of("p plus two", INVALID_KEY,
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(1), k.get(2).add(TWO),
                            k.get(3)})),
                Arguments.of("p zero", INVALID_KEY, withNumbers(
                        k -> new BigInteger[] {k.get(0), k.get(1), BigInteger.ZERO, k.get(3)})),
                Arguments.of("q one", INVALID_KEY, withNumbers(
                        k -> new BigInteger[] {k.get(0), k.get(1), k.get(2), BigInteger.ONE})),
                Arguments.of("public exponent 7, below the scheme's minimum", INVALID_KEY,
                        withNumbers(k -> new BigInteger[] {k.get(0), BigInteger.valueOf(7),
                            k.get(2), k.get(3)})),
                Arguments.of("public exponent zero", INVALID_KEY, withNumbers(
                        k -> new BigInteger[] {k.get(0), BigInteger.ZERO, k.get(2), k.get(3)})),
                Arguments.of("even modulus", INVALID_KEY,
                        withNumbers(k -> new BigInteger[] {k.get(0).add(BigInteger.ONE), k.get(1),
                            k.get(2), k.get(3)})),
                Arguments.of("modulus one", INVALID_KEY, withNumbers(
                        k -> new BigInteger[] {BigInteger.ONE, k.get(1), k.get(2), k.get(3)})),
                Arguments.of("all numbers zero", INVALID_KEY,
                        withNumbers(k -> new BigInteger[] {BigInteger.ZERO, BigInteger.ZERO,
                            BigInteger.ZERO, BigInteger.ZERO})),
                Arguments.of("negative modulus", INVALID_KEY, withNumbers(
                        k -> new BigInteger[] {k.get(0).negate(), k.get(1), k.get(2), k.get(3)})),
                Arguments.of("p equal to q, so n = p^3 and its cube root is the key",
                        EQUAL_PRIMES, withNumbers(k -> new BigInteger[] {k.get(2).pow(3), k.get(1),
                            k.get(2), k.get(2)})),
                Arguments.of("q the next prime after p", CLOSE_PRIMES,
                        withNumbers(k -> withSecondPrime(k, k.get(2).nextProbablePrime()))),
                Arguments.of("q the last prime within 2^(bits(p) - 100) above p", CLOSE_PRIMES,
                        withNumbers(k -> withSecondPrime(k,
                                lastPrimeAtMost(k.get(2).add(closeBound(k.get(2))))))),
                Arguments.of("q the last prime below p", CLOSE_PRIMES,
                        withNumbers(k -> withSecondPrime(k,
                                lastPrimeAtMost(k.get(2).subtract(TWO))))),
                Arguments.of("q exactly 2^(bits(p) - 100) above p", CLOSE_PRIMES,
                        withNumbers(k -> withSecondPrime(k, k.get(2).add(closeBound(k.get(2)))))),
                // One bit more than the key that signs at the bound (see below).
                Arguments.of("a modulus of 16385 bits", "has 16385 " + LARGE_MODULUS,
                        withNumbers(k -> new BigInteger[] {
                            BigInteger.ONE.shiftLeft(16384).add(BigInteger.ONE), k.get(1),
                            k.get(2), k.get(3)})),
                // Odd 16000-bit p and q and n = p*p*q pass the numbers' check; with e = n - 2
                // one signature would take hours.
                Arguments.of("n = p*p*q of odd 16000-bit p and q, and e = n - 2",
                        LARGE_MODULUS, hugeKey(16000, null)),
                Arguments.of("n = p*p*q of odd 16000-bit p and q, and e = 32",
                        LARGE_MODULUS, hugeKey(16000, BigInteger.valueOf(32))),
                Arguments.of("the largest modulus a key file can hold", LARGE_MODULUS,
                        withNumbers(k -> new BigInteger[] {
                            BigInteger.ONE.shiftLeft(4_000_000).add(BigInteger.ONE), k.get(1),
                            k.get(2), k.get(3)})),
                // 12-bit primes and e = lcm(p(p - 1), q - 1): r^e mod n takes four values, and
                // signing most messages would draw for ever.
                Arguments.of("the 23-byte key of p = 3121, q = 3329 and e = 155800320",
                        "has 35 " + SMALL_MODULUS, tinyKey(3121, 3329)),
                Arguments.of("n = 5 * 5 * 7", "has 8 " + SMALL_MODULUS, tinyKey(5, 7)),
                Arguments.of("a modulus of 95 bits, one less than the smallest",
                        "has 95 " + SMALL_MODULUS, keyOfModulusBits(95)),
                Arguments.of("public exponent 2^32 + 1", LARGE_EXPONENT,
                        withNumbers(k -> new BigInteger[] {k.get(0),
                            TWO_TO_THE_32.add(BigInteger.ONE), k.get(2), k.get(3)})),
                Arguments.of("public exponent n - 2", LARGE_EXPONENT,
                        withNumbers(k -> new BigInteger[] {k.get(0), k.get(0).subtract(TWO),
                            k.get(2), k.get(3)})));
    }

    /** `text` with a line break after every `width` characters and at its end. */
    private static String wrapped(String text, int width) {
        StringBuilder lines = new StringBuilder();
        for (int at = 0; at < text.length(); at += width) {
            lines.append(text, at, Math.min(text.length(), at + width)).append('\n');
        }
        return lines.toString();
    }

    /** n = p * p * q and e = lcm(p(p - 1), q - 1), so that r^e mod n takes a few values. */
    private static String tinyKey(long p, long q) {
        BigInteger bigP = BigInteger.valueOf(p);
        BigInteger bigQ = BigInteger.valueOf(q);
        BigInteger pTimesPMinusOne = bigP.multiply(bigP.subtract(BigInteger.ONE));
        BigInteger qMinusOne = bigQ.subtract(BigInteger.ONE);
        BigInteger e = pTimesPMinusOne.multiply(qMinusOne)
                .divide(pTimesPMinusOne.gcd(qMinusOne));
        String text = TestKeys.keyText(bigP.multiply(bigP).multiply(bigQ), e, bigP, bigQ);
        if (p == 3121) {
            assertEquals(23 * 2 + 1, text.length()); // 23 bytes of DER and a line end
            assertEquals(BigInteger.valueOf(155_800_320), e);
        }
        return text;
    }

    /** A key of distinct primes of one size, n = p * p * q of `bits` (below 190) bits, e = 32. */
    static String keyOfModulusBits(int bits) {
        long root = (long) Math.cbrt(Math.pow(2, bits - 1) * 1.1);
        BigInteger p = BigInteger.valueOf(root).nextProbablePrime();
        BigInteger q = p.add(BigInteger.valueOf(1000)).nextProbablePrime();
        BigInteger n = p.multiply(p).multiply(q);
        assertEquals(bits, n.bitLength());
        assertEquals(p.bitLength(), q.bitLength());
        return TestKeys.keyText(n, BigInteger.valueOf(32), p, q);
    }

    /** Odd p and q of `bits` bits each (not primes), n = p * p * q, and e (null: n - 2). */
    private static String hugeKey(int bits, BigInteger e) {
        BigInteger p = BigInteger.ONE.shiftLeft(bits - 1).add(BigInteger.valueOf(12345));
        BigInteger q = BigInteger.ONE.shiftLeft(bits - 1).add(BigInteger.ONE.shiftLeft(bits - 3))
                .add(BigInteger.ONE);
        BigInteger n = p.multiply(p).multiply(q);
        return TestKeys.keyText(n, e == null ? n.subtract(TWO) : e, p, q);
    }

    /** 2^(bits(p) - 100): primes that differ by no more than this are too close. */
    private static BigInteger closeBound(BigInteger p) {
        return BigInteger.ONE.shiftLeft(p.bitLength() - 100);
    }

    private static BigInteger lastPrimeAtMost(BigInteger limit) {
        BigInteger candidate = limit.testBit(0) ? limit : limit.subtract(BigInteger.ONE);
        while (!candidate.isProbablePrime(64)) {
            candidate = candidate.subtract(TWO);
        }
        return candidate;
    }

    /** The standard key's n, e and p with `q` as its second prime, n made to fit: p * p * q. */
    private static BigInteger[] withSecondPrime(List<BigInteger> k, BigInteger q) {
        BigInteger p = k.get(2);
        return new BigInteger[] {p.multiply(p).multiply(q), k.get(1), p, q};
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("untrustworthyKeys")
    void aKeyThatMustNotBeUsedFailsBothMethods(String name, String cause, String keyFile) {
        TestKeys.install(keyFile);

        assertBothMethodsRefuse(cause);
    }

    @Test
    void primesJustFartherApartThanTheBoundSignAndVerify() {
        TestKeys.install(withNumbers(k -> withSecondPrime(k,
                k.get(2).add(closeBound(k.get(2))).nextProbablePrime())));

        byte[] signature = Pellacor.sign(MESSAGE);
        assertTrue(Pellacor.verify(MESSAGE, signature));
    }

    @Test
    void aModulusAtItsBoundSignsAndVerifies() {
        BigInteger p = PRIME_AT_BOUND_P;
        BigInteger q = PRIME_AT_BOUND_Q;
        BigInteger n = p.multiply(p).multiply(q);
        assertEquals(16384, n.bitLength());
        TestKeys.install(TestKeys.keyText(n, BigInteger.valueOf(32), p, q));

        byte[] signature = Pellacor.sign(MESSAGE);
        assertEquals(2048, signature.length);
        assertTrue(Pellacor.verify(MESSAGE, signature));
    }

    static Stream<Arguments> smallestKeys() {
        return Stream.of(
                Arguments.of("from pellacor-keygen", TestKeys.generated(96, "smallest")),
                Arguments.of("of primes 1000 apart", keyOfModulusBits(96)));
    }

    @ParameterizedTest(name = "the smallest modulus, 96 bits, {0}")
    @MethodSource("smallestKeys")
    void theSmallestModulusSignsAndVerifies(String name, String keyFile) {
        TestKeys.install(keyFile);
        assertEquals(96, TestKeys.components(keyFile).get(0).bitLength());

        byte[] signature = assertTimeoutPreemptively(HANG_LIMIT, () -> Pellacor.sign(MESSAGE));
        assertEquals(12, signature.length);
        assertTrue(Pellacor.verify(MESSAGE, signature));
        assertFalse(Pellacor.verify("other".getBytes(), signature));
    }

    @Test
    void underTheKeyOfFiveFiveAndSevenNoZeroSignatureVerifies() {
        // A message's representative would have one bit: 256 zero bytes verified "hello".
        TestKeys.install(tinyKey(5, 7));

        assertRefuses("has 8 " + SMALL_MODULUS,
                () -> Pellacor.verify("hello".getBytes(), new byte[256]));
    }

    // p = 2g + 1 and q = 3g + 1 (33-bit primes, n of 97 bits) and e = g: r^e is 1 or -1 modulo p
    // and a cube root of 1 modulo q, so r^e mod p * q takes six values whatever r is drawn, and
    // for some messages none of them suits: the dependency would draw for ever.
    private static final BigInteger DRAW_G = BigInteger.valueOf(2_147_483_694L);
    private static final BigInteger DRAW_P = DRAW_G.shiftLeft(1).add(BigInteger.ONE);
    private static final BigInteger DRAW_Q = DRAW_G.multiply(BigInteger.valueOf(3))
            .add(BigInteger.ONE);

    // Which messages find no suitable value depends on the message alone (r^e mod p * q is one
    // of six values whatever r is): "draw 0" to "draw 39" have 11, 16, 17, 27, 30 and 37.
    @ParameterizedTest(name = "\"{0}\" signed: {1}")
    @CsvSource({"draw 0, true", "draw 1, true", "draw 11, false", "draw 16, false",
        "draw 37, false"})
    void aKeyThatNoRandomValueSuitsFailsSigningAfterItsDrawsInsteadOfLooping(String text,
            boolean signs) {
        assertTrue(DRAW_P.isProbablePrime(64) && DRAW_Q.isProbablePrime(64));
        TestKeys.install(TestKeys.keyText(DRAW_P.multiply(DRAW_P).multiply(DRAW_Q), DRAW_G,
                DRAW_P, DRAW_Q));
        byte[] message = text.getBytes();

        if (signs) {
            byte[] signature = assertTimeoutPreemptively(HANG_LIMIT, () -> Pellacor.sign(message));
            assertTrue(Pellacor.verify(message, signature));
        } else {
            ProviderException failure = assertTimeoutPreemptively(HANG_LIMIT,
                    () -> assertThrows(ProviderException.class, () -> Pellacor.sign(message)));
            assertTrue(failure.getMessage().startsWith("cannot sign with key file \"esig2046.dat\""
                    + " in " + System.getProperty("user.dir") + ": " + TOO_MANY_DRAWS),
                    failure.getMessage());
        }
    }

    @Test
    void thePublicExponentAtItsBoundSignsAndVerifies() {
        TestKeys.install(withNumbers(k -> new BigInteger[] {k.get(0), TWO_TO_THE_32, k.get(2),
            k.get(3)}));

        byte[] signature = Pellacor.sign(MESSAGE);
        assertTrue(Pellacor.verify(MESSAGE, signature));
    }

    @Test
    void aKeyWhoseExponentSharesAFactorWithPSignsNothingAndVerifiesNothing() {
        // The key check does not test primality: with p a multiple of 3 and e = 9, e * r^(e-1)
        // has no inverse modulo p, so no signature verifies under the key's public part.
        TestKeys.install(withNumbers(k -> {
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
