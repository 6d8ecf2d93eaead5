package edu.tarvik.signature;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.TimeUnit;

/**
 * Key files for the tests: fresh keys from pellacor-keygen, the key file in the working directory
 * of this JVM (each test JVM runs in a scratch directory of its own), and the DER layer of the key
 * file, so that tests can build keys from components or craft broken ones.
 */
final class TestKeys {
    static final Path KEY_FILE = Path.of("esig2046.dat").toAbsolutePath();

    private static final Map<String, String> GENERATED = new ConcurrentHashMap<>();

    private TestKeys() {}

    /** The key file text of a fresh key; the same text for the same bits and name. */
    static String generated(int bits, String name) {
        return GENERATED.computeIfAbsent(bits + "/" + name, unused -> runKeygen(bits));
    }

    /** The usual 2046-bit key of the suite. */
    static String standard() {
        return generated(2046, "standard");
    }

    /** A second 2046-bit key, different from {@link #standard()}. */
    static String other() {
        return generated(2046, "other");
    }

    private static String runKeygen(int bits) {
        String keygen = System.getProperty("pellacor.keygen");
        if (keygen == null) {
            throw new IllegalStateException("set -Dpellacor.keygen to the pellacor-keygen binary");
        }
        try {
            Path dir = Files.createTempDirectory("pellacor-keygen");
            Path out = dir.resolve("key.dat");
            List<String> command = new ArrayList<>(List.of(keygen, "--bits", "" + bits));
            if (bits < 1536) {
                command.add("--insecure-test-key"); // the tool refuses such sizes without it
            }
            command.add(out.toString());
            Process process = new ProcessBuilder(command)
                    .redirectErrorStream(true)
                    .start();
            String output = new String(process.getInputStream().readAllBytes(),
                    StandardCharsets.UTF_8);
            if (!process.waitFor(60, TimeUnit.SECONDS) || process.exitValue() != 0) {
                throw new IllegalStateException("pellacor-keygen failed: " + output);
            }
            String text = Files.readString(out, StandardCharsets.US_ASCII);
            Files.delete(out);
            Files.delete(dir);
            return text;
        } catch (IOException | InterruptedException e) {
            throw new IllegalStateException(e);
        }
    }

    /** Puts a key file in place by atomic rename, as a careful operator would. */
    static void install(String text) {
        install(text.getBytes(StandardCharsets.ISO_8859_1));
    }

    static void install(byte[] content) {
        try {
            Path temp = KEY_FILE.resolveSibling("esig2046.dat.new");
            Files.write(temp, content);
            Files.move(temp, KEY_FILE, StandardCopyOption.ATOMIC_MOVE,
                    StandardCopyOption.REPLACE_EXISTING);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    static void remove() {
        try {
            Files.deleteIfExists(KEY_FILE);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    /** The private key's numbers n, e, p, q, in that order. */
    static List<BigInteger> components(String keyText) {
        byte[] der = parseHex(keyText.strip());
        Der reader = new Der(der);
        int end = reader.enter(0x30);
        List<BigInteger> numbers = new ArrayList<>();
        while (reader.position < end) {
            numbers.add(reader.integer());
        }
        return numbers;
    }

    /** Key file text (one line, upper case) of a SEQUENCE of the given INTEGERs. */
    static String keyText(BigInteger... numbers) {
        return hex(sequence(numbers)) + "\n";
    }

    /** Upper-case hexadecimal digits of `bytes`, two for each. */
    static String hex(byte[] bytes) {
        StringBuilder digits = new StringBuilder(2 * bytes.length);
        for (byte b : bytes) {
            digits.append(Character.toUpperCase(Character.forDigit((b >> 4) & 0xf, 16)));
            digits.append(Character.toUpperCase(Character.forDigit(b & 0xf, 16)));
        }
        return digits.toString();
    }

    /** The bytes that pairs of hexadecimal digits (in either case, and nothing else) stand for. */
    static byte[] parseHex(String digits) {
        if (digits.length() % 2 != 0) {
            throw new IllegalArgumentException("an odd number of hexadecimal digits");
        }
        byte[] bytes = new byte[digits.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            int high = Character.digit(digits.charAt(2 * i), 16);
            int low = Character.digit(digits.charAt(2 * i + 1), 16);
            if (high < 0 || low < 0) {
                throw new IllegalArgumentException("not a hexadecimal digit at " + 2 * i);
            }
            bytes[i] = (byte) (high << 4 | low);
        }
        return bytes;
    }

    static byte[] sequence(BigInteger... numbers) {
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        for (BigInteger number : numbers) {
            body.writeBytes(element(0x02, number.toByteArray()));
        }
        return element(0x30, body.toByteArray());
    }

    static byte[] element(int tag, byte[] content) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(tag);
        int length = content.length;
        if (length < 0x80) {
            out.write(length);
        } else {
            byte[] digits = BigInteger.valueOf(length).toByteArray();
            int skip = digits[0] == 0 ? 1 : 0;
            out.write(0x80 | (digits.length - skip));
            out.write(digits, skip, digits.length - skip);
        }
        out.writeBytes(content);
        return out.toByteArray();
    }

    /** Just enough of a DER reader for a SEQUENCE of INTEGERs. */
    private static final class Der {
        private final byte[] bytes;
        int position;

        Der(byte[] bytes) {
            this.bytes = bytes;
        }

        int enter(int tag) {
            if ((bytes[position++] & 0xff) != tag) {
                throw new IllegalArgumentException("unexpected tag");
            }
            int length = length();
            return position + length;
        }

        BigInteger integer() {
            int end = enter(0x02);
            BigInteger value = new BigInteger(Arrays.copyOfRange(bytes, position, end));
            position = end;
            return value;
        }

        private int length() {
            int first = bytes[position++] & 0xff;
            if (first < 0x80) {
                return first;
            }
            int length = 0;
            for (int i = 0; i < (first & 0x7f); i++) {
                length = (length << 8) | (bytes[position++] & 0xff);
            }
            return length;
        }
    }
}
