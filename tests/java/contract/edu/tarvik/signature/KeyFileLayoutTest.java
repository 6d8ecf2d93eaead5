package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.function.UnaryOperator;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Every way of writing the same key in the key file loads that key. */
class KeyFileLayoutTest {
    private static final byte[] MESSAGE = "layout".getBytes();

    private static String hex() {
        return TestKeys.standard().strip();
    }

    private static String wrap(String text, int width, String separator) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); i += width) {
            out.append(text, i, Math.min(text.length(), i + width)).append(separator);
        }
        return out.toString();
    }

    private static String mixedCase(String text) {
        StringBuilder out = new StringBuilder(text.toLowerCase());
        for (int i = 0; i < out.length(); i += 2) {
            out.setCharAt(i, Character.toUpperCase(out.charAt(i)));
        }
        return out.toString();
    }

    /** The same SEQUENCE in BER's indefinite-length form: 30 80 ... 00 00. */
    private static String indefiniteLength(String text) {
        byte[] der = TestKeys.unhex(text);
        int lengthBytes = (der[1] & 0x80) == 0 ? 0 : der[1] & 0x7f;
        int bodyStart = 2 + lengthBytes;
        return "3080" + text.substring(2 * bodyStart) + "0000";
    }

    /** The same key with e written with two leading zero bytes, as BER allows: 02 03 00 00 20. */
    private static String leadingZerosInE(String text) {
        byte[] der = TestKeys.unhex(text);
        int n = 1 + lengthOctets(der, 1);  // the SEQUENCE's body, which starts with n
        int end = n + length(der, 1);
        int e = n + 1 + lengthOctets(der, n + 1) + length(der, n + 1);
        assertEquals(1, lengthOctets(der, e + 1));
        int eLength = length(der, e + 1);
        int afterE = e + 2 + eLength;
        String body = text.substring(2 * n, 2 * e)
                + String.format("02%02X0000", eLength + 2) + text.substring(2 * (e + 2), 2 * afterE)
                + text.substring(2 * afterE, 2 * end);
        return String.format("3082%04X", body.length() / 2) + body;
    }

    /** The length that the length octets at `at` give. */
    private static int length(byte[] der, int at) {
        int first = der[at] & 0xff;
        if (first < 0x80) {
            return first;
        }
        int value = 0;
        for (int i = 1; i <= (first & 0x7f); i++) {
            value = (value << 8) | (der[at + i] & 0xff);
        }
        return value;
    }

    /** How many bytes the length octets at `at` take. */
    private static int lengthOctets(byte[] der, int at) {
        int first = der[at] & 0xff;
        return first < 0x80 ? 1 : 1 + (first & 0x7f);
    }

    private static Arguments layout(String name, UnaryOperator<String> change) {
        return Arguments.of(name, change);
    }

    static Stream<Arguments> layouts() {
        return Stream.<Arguments>of(
                layout("one line, no line break", s -> s),
                layout("one line with LF", s -> s + "\n"),
                layout("wrapped at 64 with LF", s -> wrap(s, 64, "\n")),
                layout("wrapped at 76 with CR LF", s -> wrap(s, 76, "\r\n")),
                layout("pairs separated by spaces", s -> wrap(s, 2, " ")),
                Arguments.of("digits of a pair split by a line break",
                        (UnaryOperator<String>) s -> wrap(s, 33, "\n  \t")),
                layout("lower case", String::toLowerCase),
                layout("mixed case", KeyFileLayoutTest::mixedCase),
                layout("trailing hex text", s -> s + "\nDEADBEEF0102\n"),
                layout("trailing prose", s -> s + "\n-- rotated 2026-12 by ops --\n"),
                layout("a lone digit at the end", s -> s + "7"),
                layout("indefinite-length SEQUENCE", KeyFileLayoutTest::indefiniteLength),
                layout("prose of non-hexadecimal letters between the digits",
                        s -> s.substring(0, 101) + "\n== ghijklmnopqrstuvwxyz ==\n"
                                + s.substring(101)),
                layout("leading zero bytes in e", KeyFileLayoutTest::leadingZerosInE));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("layouts")
    void loadsTheSameKey(String name, UnaryOperator<String> layout) {
        TestKeys.install(layout.apply(hex()));
        byte[] underLayout = Pellacor.sign(MESSAGE);

        TestKeys.install(TestKeys.standard());
        assertEquals(256, underLayout.length);
        assertTrue(Pellacor.verify(MESSAGE, underLayout),
                "signature under the layout, checked by the plain file");

        byte[] underPlain = Pellacor.sign(MESSAGE);
        TestKeys.install(layout.apply(hex()));
        assertTrue(Pellacor.verify(MESSAGE, underPlain),
                "signature under the plain file, checked by the layout");
    }
}
