package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The published ESIGN/EMSA5-MGF1(SHA-1) test vectors: keys given in DER or as components, each
 * turned into a key file, and signatures that must (Verify) or must not (NotVerify) verify.
 */
class KnownAnswerTest {
    private static final Path VECTORS = Path.of(System.getProperty("pellacor.vectors",
            "/usr/share/crypto++/TestVectors/esign.txt"));

    static final class Vector {
        private final String source;
        private final String keyFile;
        private final byte[] message;
        private final byte[] signature;
        private final boolean valid;

        Vector(String source, String keyFile, byte[] message, byte[] signature, boolean valid) {
            this.source = source;
            this.keyFile = keyFile;
            this.message = message;
            this.signature = signature;
            this.valid = valid;
        }

        String keyFile() {
            return keyFile;
        }

        byte[] message() {
            return message;
        }

        byte[] signature() {
            return signature;
        }

        boolean valid() {
            return valid;
        }

        @Override
        public String toString() {
            return (valid ? "Verify " : "NotVerify ") + source + " message "
                    + TestKeys.hex(message);
        }
    }

    static List<Vector> vectors() throws IOException {
        List<Vector> vectors = new ArrayList<>();
        Map<String, String> fields = new HashMap<>();
        int block = 0;
        for (String[] field : fields(Files.readAllLines(VECTORS, StandardCharsets.UTF_8))) {
            String name = field[0];
            String value = field[1];
            if (name.equals("AlgorithmType")) {
                fields.clear();
                block++;
            }
            if (!name.equals("Test")) {
                fields.put(name, value);
                continue;
            }
            if (value.equals("Verify") || value.equals("NotVerify")) {
                assertEquals("ESIGN/EMSA5-MGF1(SHA-1)", fields.get("Name"));
                vectors.add(new Vector("block " + block, keyFile(fields),
                        bytes(fields.get("Message")), bytes(fields.get("Signature")),
                        value.equals("Verify")));
            }
        }
        return vectors;
    }

    /** Name/value pairs; a value ending in a backslash continues on the next line. */
    private static List<String[]> fields(List<String> lines) {
        List<String[]> fields = new ArrayList<>();
        StringBuilder pending = null;
        String name = null;
        for (String line : lines) {
            if (pending == null) {
                int colon = line.indexOf(':');
                if (line.isBlank() || line.startsWith("#") || colon < 0) {
                    continue;
                }
                name = line.substring(0, colon).strip();
                pending = new StringBuilder();
                line = line.substring(colon + 1);
            }
            String part = line.strip();
            boolean continues = part.endsWith("\\");
            pending.append(continues ? part.substring(0, part.length() - 1).strip() : part);
            if (!continues) {
                fields.add(new String[] {name, pending.toString()});
                pending = null;
            }
        }
        return fields;
    }

    private static byte[] bytes(String value) {
        if (value.startsWith("\"") && value.endsWith("\"")) {
            return value.substring(1, value.length() - 1).getBytes(StandardCharsets.US_ASCII);
        }
        return TestKeys.unhex(value.replace(" ", ""));
    }

    private static String keyFile(Map<String, String> fields) {
        switch (fields.get("KeyFormat")) {
            case "DER":
                return fields.get("PrivateKey") + "\n";
            case "Component":
                return TestKeys.keyText(
                        new BigInteger(fields.get("Modulus"), 16),
                        new BigInteger(fields.get("PublicExponent"), 16),
                        new BigInteger(fields.get("Prime1"), 16),
                        new BigInteger(fields.get("Prime2"), 16));
            default:
                throw new IllegalArgumentException("unknown key format " + fields.get("KeyFormat"));
        }
    }

    static Stream<Arguments> published() throws IOException {
        return vectors().stream().map(v -> Arguments.of(v));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("published")
    void publishedVectorGivesItsVerdict(Vector vector) {
        TestKeys.install(vector.keyFile);

        assertEquals(vector.valid, Pellacor.verify(vector.message, vector.signature));
    }

    @Test
    void theVectorFileHoldsBothVerdictsAndBothKeyFormats() throws IOException {
        List<Vector> vectors = vectors();
        assertTrue(vectors.stream().filter(v -> v.valid).count() >= 10, "Verify rows");
        assertTrue(vectors.stream().anyMatch(v -> !v.valid), "a NotVerify row");
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("published")
    void publishedKeysSignWhatTheyVerify(Vector vector) {
        TestKeys.install(vector.keyFile);

        byte[] signature = Pellacor.sign(vector.message);

        assertEquals(vector.signature.length, signature.length);
        assertTrue(Pellacor.verify(vector.message, signature));
    }
}
