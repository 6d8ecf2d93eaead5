package edu.tarvik.signature;

import java.io.IOException;
import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The published ESIGN/EMSA5-MGF1(SHA-1) test vectors of Crypto++ (libcrypto++-utils), with each
 * key as a private key file's text and as the public key text pellacor-keygen --public writes.
 */
final class PublishedVectors {
    static final Path FILE = Paths.get(System.getProperty("pellacor.vectors",
            "/usr/share/crypto++/TestVectors/esign.txt"));

    private PublishedVectors() {}

    static final class Vector {
        final String source;
        final String keyFile;
        /** The block's PublicKey field where it has one, else the DER of its n and e. */
        final String publicKey;
        final byte[] message;
        final byte[] signature;
        final boolean valid;

        Vector(String source, String keyFile, String publicKey, byte[] message, byte[] signature,
                boolean valid) {
            this.source = source;
            this.keyFile = keyFile;
            this.publicKey = publicKey;
            this.message = message;
            this.signature = signature;
            this.valid = valid;
        }

        @Override
        public String toString() {
            return (valid ? "Verify " : "NotVerify ") + source + " message "
                    + TestKeys.hex(message);
        }
    }

    static List<Vector> all() throws IOException {
        List<Vector> vectors = new ArrayList<Vector>();
        Map<String, String> fields = new HashMap<String, String>();
        int block = 0;
        for (String[] field : fields(Files.readAllLines(FILE, StandardCharsets.UTF_8))) {
            String name = field[0];
            String value = field[1];
            if (name.equals("AlgorithmType")) {
                fields.clear();
                block++;
            }
            if (!name.equals("Test")) {
                fields.put(name, value);
            } else if (value.equals("Verify") || value.equals("NotVerify")) {
                if (!"ESIGN/EMSA5-MGF1(SHA-1)".equals(fields.get("Name"))) {
                    throw new IllegalStateException("block " + block + " is " + fields.get("Name"));
                }
                String keyFile = keyFile(fields);
                String publicKey = fields.containsKey("PublicKey")
                        ? fields.get("PublicKey") + "\n" : publicText(keyFile);
                vectors.add(new Vector("block " + block, keyFile, publicKey,
                        bytes(fields.get("Message")), bytes(fields.get("Signature")),
                        value.equals("Verify")));
            }
        }
        return vectors;
    }

    /** The public key text, SEQUENCE { n, e }, of a private key file's text. */
    static String publicText(String keyFile) {
        List<BigInteger> numbers = TestKeys.components(keyFile);
        return TestKeys.keyText(numbers.get(0), numbers.get(1));
    }

    /** Name/value pairs; a value ending in a backslash continues on the next line. */
    private static List<String[]> fields(List<String> lines) {
        List<String[]> fields = new ArrayList<String[]>();
        StringBuilder pending = null;
        String name = null;
        for (String line : lines) {
            if (pending == null) {
                int colon = line.indexOf(':');
                if (line.trim().isEmpty() || line.startsWith("#") || colon < 0) {
                    continue;
                }
                name = line.substring(0, colon).trim();
                pending = new StringBuilder();
                line = line.substring(colon + 1);
            }
            String part = line.trim();
            boolean continues = part.endsWith("\\");
            pending.append(continues ? part.substring(0, part.length() - 1).trim() : part);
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
        String format = fields.get("KeyFormat");
        if ("DER".equals(format)) {
            return fields.get("PrivateKey") + "\n";
        }
        if ("Component".equals(format)) {
            return TestKeys.keyText(new BigInteger(fields.get("Modulus"), 16),
                    new BigInteger(fields.get("PublicExponent"), 16),
                    new BigInteger(fields.get("Prime1"), 16),
                    new BigInteger(fields.get("Prime2"), 16));
        }
        throw new IllegalArgumentException("unknown key format " + format);
    }
}
