package edu.tarvik.signature;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

/**
 * Key files for the Java 8 suite, in the Java 8 API alone: the keys made beforehand by
 * pellacor-keygen in the directory {@code -Dpellacor.keys} (the key of a size and name is the file
 * {@code DIR/BITS-NAME.dat}), the key file in the working directory of this JVM (each test JVM
 * runs in a scratch directory of its own), and the DER layer of the key file, so that tests can
 * build keys from components.
 */
final class ReadyKeys {
    static final Path KEY_FILE = Paths.get("esig2046.dat").toAbsolutePath();

    private static final String HEX_DIGITS = "0123456789abcdef";

    private ReadyKeys() {}

    /** The key file text of the key of `bits` bits named `name`. */
    static String key(int bits, String name) {
        String dir = System.getProperty("pellacor.keys");
        if (dir == null) {
            throw new IllegalStateException("set -Dpellacor.keys to the directory of the keys");
        }
        Path file = Paths.get(dir, bits + "-" + name + ".dat");
        try {
            return new String(Files.readAllBytes(file), StandardCharsets.US_ASCII);
        } catch (NoSuchFileException e) {
            throw new IllegalStateException("no key " + file + " among those made beforehand", e);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    static String standard() {
        return key(2046, "standard");
    }

    static String other() {
        return key(2046, "other");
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

    /** The private key's numbers n, e, p, q, in that order. */
    static List<BigInteger> components(String keyText) {
        byte[] der = unhex(keyText.trim());
        int[] position = {0};
        int end = enter(der, position, 0x30);
        List<BigInteger> numbers = new ArrayList<>();
        while (position[0] < end) {
            int integerEnd = enter(der, position, 0x02);
            numbers.add(new BigInteger(Arrays.copyOfRange(der, position[0], integerEnd)));
            position[0] = integerEnd;
        }
        return numbers;
    }

    private static int enter(byte[] der, int[] position, int tag) {
        if ((der[position[0]++] & 0xff) != tag) {
            throw new IllegalArgumentException("unexpected tag at " + (position[0] - 1));
        }
        int length = der[position[0]++] & 0xff;
        if (length >= 0x80) {
            int digits = length & 0x7f;
            length = 0;
            for (int i = 0; i < digits; i++) {
                length = (length << 8) | (der[position[0]++] & 0xff);
            }
        }
        return position[0] + length;
    }

    /** Key file text (one line, upper case) of a SEQUENCE of the given INTEGERs. */
    static String keyText(BigInteger... numbers) {
        ByteArrayOutputStream body = new ByteArrayOutputStream();
        for (BigInteger number : numbers) {
            byte[] integer = element(0x02, number.toByteArray());
            body.write(integer, 0, integer.length);
        }
        return hex(element(0x30, body.toByteArray())).toUpperCase(Locale.ROOT) + "\n";
    }

    private static byte[] element(int tag, byte[] content) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        out.write(tag);
        if (content.length < 0x80) {
            out.write(content.length);
        } else {
            byte[] digits = BigInteger.valueOf(content.length).toByteArray();
            int skip = digits[0] == 0 ? 1 : 0;
            out.write(0x80 | (digits.length - skip));
            out.write(digits, skip, digits.length - skip);
        }
        out.write(content, 0, content.length);
        return out.toByteArray();
    }

    /** Lower-case hexadecimal text of the bytes. */
    static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder(2 * bytes.length);
        for (byte b : bytes) {
            text.append(HEX_DIGITS.charAt((b >> 4) & 0xf)).append(HEX_DIGITS.charAt(b & 0xf));
        }
        return text.toString();
    }

    static byte[] unhex(String text) {
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }
}
