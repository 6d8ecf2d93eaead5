package edu.tarvik.signature;

import java.io.IOException;
import java.io.InputStream;
import java.math.BigInteger;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.Arrays;
import java.util.Objects;

/**
 * Verifies the signatures of {@link Pellacor#sign} with the public key alone, in plain Java.
 *
 * <p><b>The public key.</b> A party that only checks signatures needs no private key: the signer
 * exports the public key of its key file with
 *
 * <pre>{@code pellacor-keygen --public esig2046.dat > esig2046.pub}</pre>
 *
 * <p>and hands {@code esig2046.pub} to whoever verifies. The file holds the hexadecimal text of
 * the DER SEQUENCE of the INTEGERs n and e, as {@code pellacor-keygen} writes it: one line of
 * upper-case digits and a line break. White space (spaces, tabs, line breaks, carriage returns)
 * anywhere in the text is ignored, so a key wrapped over several lines or copied through a
 * system with other line endings still reads; digits may be in either case. Any other character,
 * an odd number of digits, DER that is not in its one shortest form, bytes after the SEQUENCE,
 * or numbers outside the bounds below are refused with an {@link IllegalArgumentException} that
 * says what is wrong. A private key file given by mistake is refused too, with a message that
 * says how to export its public key: it must not leave the signer.
 *
 * <p><b>Keys.</b> The bounds are the native library's: the modulus n has from 96 to 16384 bits
 * and is odd, and the public exponent e is from 8 up to 2<sup>32</sup> and below n. The private
 * numbers are not in the public key, so their checks ({@code pellacor-keygen --public} makes
 * them before it exports a key) cannot be made here.
 *
 * <p><b>Verdicts.</b> {@link #verify} gives the same verdict as {@link Pellacor#verify} with the
 * matching private key file, for every signature of the key's signature length. It accepts only
 * a signature of exactly that length, while {@link Pellacor#verify} reads the first bytes of a
 * longer array and ignores the rest.
 *
 * <p><b>No native code.</b> This class uses the Java platform alone ({@link BigInteger} and the
 * SHA-1 {@link MessageDigest} every Java platform has): loading and using it never loads the
 * native library, so it runs on every operating system and architecture, on Java 8 and later,
 * with no native access to enable.
 *
 * <p><b>Threads.</b> Instances are immutable: one instance may be used from any number of
 * threads at once, with no synchronisation.
 *
 * @since 1.2.0
 */
public final class PellacorVerifier {
    /** The most bits a modulus may have; the native library's bound. */
    private static final int MAX_MODULUS_BITS = 16384;
    /** The fewest bits a modulus may have: the smallest key pellacor-keygen makes. */
    private static final int MIN_MODULUS_BITS = 96;
    /** The public exponent may be at most 2 to this power; the native library's bound. */
    private static final int MAX_EXPONENT_LOG2 = 32;
    /** The smallest public exponent the scheme allows. */
    private static final int MIN_EXPONENT = 8;
    /** The largest public key file read, as for the key file. */
    private static final int FILE_BOUND = 1 << 20;

    private static final int SEQUENCE = 0x30;
    private static final int INTEGER = 0x02;
    private static final int SHA1_LENGTH = 20;

    private final BigInteger modulus;
    private final BigInteger exponent;
    private final int signatureLength;
    /** The representative's length in bits (the scheme's k), and in bytes. */
    private final int representativeBits;
    private final int representativeBytes;
    /** The image of a signature is (s^e mod n) >> shift, at most maxImage = 2^k - 1. */
    private final int shift;
    private final BigInteger maxImage;

    private PellacorVerifier(BigInteger modulus, BigInteger exponent) {
        this.modulus = modulus;
        this.exponent = exponent;
        int bits = modulus.bitLength();
        this.signatureLength = (bits + 7) / 8;
        this.representativeBits = bits / 3 - 1;
        this.representativeBytes = (representativeBits + 7) / 8;
        this.shift = 2 * representativeBits + 2;
        this.maxImage = BigInteger.ONE.shiftLeft(representativeBits).subtract(BigInteger.ONE);
    }

    /**
     * Reads a public key file, as {@code pellacor-keygen --public} writes it.
     *
     * <p>The file is read once, here; a later change to it does not change this verifier.
     *
     * @param publicKeyFile the public key file, usually {@code esig2046.pub}
     * @return a verifier for the key's signatures
     * @throws NullPointerException if {@code publicKeyFile} is null
     * @throws java.nio.file.NoSuchFileException if there is no such file
     * @throws FileSystemException if it is not a regular file (a directory, a FIFO, a device), or
     *     is larger than 1 MiB, which no public key text is
     * @throws IOException if it cannot be read
     * @throws IllegalArgumentException if its content is not a public key text or holds a key
     *     outside the bounds in the class description, or a private key; the message names the
     *     file and what is wrong, never any number of a private key
     * @throws SecurityException if a security manager denies reading the file
     */
    public static PellacorVerifier load(Path publicKeyFile) throws IOException {
        Objects.requireNonNull(publicKeyFile, "publicKeyFile");
        byte[] text = read(publicKeyFile);
        try {
            return decode(text, publicKeyFile.toString());
        } catch (IllegalArgumentException wrong) {
            throw new IllegalArgumentException(
                    "public key file " + publicKeyFile.toAbsolutePath() + ": " + wrong.getMessage());
        } finally {
            Arrays.fill(text, (byte) 0);
        }
    }

    /**
     * Reads a public key from its text, the content of a file that {@code pellacor-keygen
     * --public} writes (for example one kept in a database or a configuration service).
     *
     * @param keyText the text, in ASCII; read, never changed or kept
     * @return a verifier for the key's signatures
     * @throws NullPointerException if {@code keyText} is null
     * @throws IllegalArgumentException if it is not a public key text or holds a key outside the
     *     bounds in the class description, or a private key; the message says what is wrong,
     *     never any number of a private key
     */
    public static PellacorVerifier fromKeyText(byte[] keyText) {
        Objects.requireNonNull(keyText, "keyText");
        return decode(keyText, "KEYFILE");
    }

    /**
     * The length every signature of this key has: the modulus's length in bytes.
     *
     * @return the signature length in bytes (256 for a 2046-bit key)
     */
    public int signatureLength() {
        return signatureLength;
    }

    /**
     * Tells whether a signature is valid for a message under this public key.
     *
     * <p>The signature must be exactly {@link #signatureLength()} bytes long: a shorter or a
     * longer array gives {@code false} (unlike {@link Pellacor#verify}, which ignores the bytes
     * past that length). So does a value not below the modulus, a signature of another message or
     * another key, or any other run of bytes. Neither array is changed or kept.
     *
     * @param message the signed bytes, all of them; may be empty
     * @param signature the signature, as {@link Pellacor#sign} returns it
     * @return true if the signature is valid for the message
     * @throws NullPointerException if {@code message} or {@code signature} is null
     */
    public boolean verify(byte[] message, byte[] signature) {
        Objects.requireNonNull(message, "message");
        Objects.requireNonNull(signature, "signature");
        if (signature.length != signatureLength) {
            return false;
        }
        BigInteger s = new BigInteger(1, signature);
        if (s.compareTo(modulus) >= 0) {
            return false;
        }
        BigInteger image = s.modPow(exponent, modulus).shiftRight(shift);
        if (image.compareTo(maxImage) > 0) {
            image = maxImage;
        }
        return image.equals(new BigInteger(1, representative(message)));
    }

    /**
     * The message's representative as the scheme encodes it (EMSA5): MGF1 over SHA-1 of the
     * message's SHA-1 hash, as many bytes as the representative has, the first byte cut to the
     * representative's bit length.
     */
    private byte[] representative(byte[] message) {
        MessageDigest sha1 = sha1();
        byte[] hash = sha1.digest(message);
        byte[] out = new byte[representativeBytes];
        byte[] counter = new byte[4];
        byte[] block = new byte[SHA1_LENGTH];
        for (int done = 0, i = 0; done < out.length; done += SHA1_LENGTH, i++) {
            counter[0] = (byte) (i >>> 24);
            counter[1] = (byte) (i >>> 16);
            counter[2] = (byte) (i >>> 8);
            counter[3] = (byte) i;
            sha1.update(hash);
            sha1.update(counter);
            try {
                sha1.digest(block, 0, SHA1_LENGTH);
            } catch (java.security.DigestException impossible) {
                throw new IllegalStateException(impossible);
            }
            System.arraycopy(block, 0, out, done, Math.min(SHA1_LENGTH, out.length - done));
        }
        int topBits = representativeBits % 8;
        if (topBits != 0) {
            out[0] &= (byte) ((1 << topBits) - 1);
        }
        return out;
    }

    private static MessageDigest sha1() {
        try {
            return MessageDigest.getInstance("SHA-1");
        } catch (NoSuchAlgorithmException impossible) {
            // Every Java platform has SHA-1 (MessageDigest's class description).
            throw new IllegalStateException(impossible);
        }
    }

    @Override
    public String toString() {
        return "PellacorVerifier[" + modulus.bitLength() + "-bit modulus, e = " + exponent + "]";
    }

    /** The file's bytes, at most FILE_BOUND of them, refused before it is read when it is not a
     * regular file, so that a FIFO or a device never blocks or floods the caller. */
    private static byte[] read(Path file) throws IOException {
        BasicFileAttributes attributes = Files.readAttributes(file, BasicFileAttributes.class);
        if (!attributes.isRegularFile()) {
            throw new FileSystemException(file.toString(), null, "is not a regular file");
        }
        byte[] buffer = new byte[(int) Math.min(attributes.size(), FILE_BOUND) + 1];
        int filled = 0;
        try (InputStream in = Files.newInputStream(file)) {
            int got;
            while ((got = in.read(buffer, filled, buffer.length - filled)) > 0) {
                filled += got;
                if (filled == buffer.length) {
                    if (filled > FILE_BOUND) {
                        throw new FileSystemException(file.toString(), null,
                                "is larger than " + FILE_BOUND + " bytes, which no public key is");
                    }
                    buffer = Arrays.copyOf(buffer, Math.min(2 * buffer.length, FILE_BOUND + 1));
                }
            }
        } catch (IOException failed) {
            Arrays.fill(buffer, (byte) 0);
            throw failed;
        }
        byte[] text = Arrays.copyOf(buffer, filled);
        Arrays.fill(buffer, (byte) 0);
        return text;
    }

    /** Hexadecimal text, then DER, then the key's bounds. `name` is the file the message names. */
    private static PellacorVerifier decode(byte[] text, String name) {
        byte[] der = unhex(text);
        try {
            return fromDer(der, name);
        } finally {
            Arrays.fill(der, (byte) 0);
        }
    }

    /** The bytes of the hexadecimal digits of `text`; white space is skipped. */
    private static byte[] unhex(byte[] text) {
        int digits = 0;
        for (int i = 0; i < text.length; i++) {
            int c = text[i];
            if (hexValue(c) >= 0) {
                digits++;
            } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                throw new IllegalArgumentException("the public key text has a character that is"
                        + " neither a hexadecimal digit nor white space at offset " + i + " (byte 0x"
                        + Integer.toHexString(c & 0xff) + ")");
            }
        }
        if (digits == 0) {
            throw new IllegalArgumentException("the public key text is empty");
        }
        if (digits % 2 != 0) {
            throw new IllegalArgumentException(
                    "the public key text has an odd number of hexadecimal digits (" + digits + ")");
        }
        byte[] der = new byte[digits / 2];
        int high = -1;
        int next = 0;
        for (byte c : text) {
            int value = hexValue(c);
            if (value < 0) {
                continue;
            }
            if (high < 0) {
                high = value;
            } else {
                der[next++] = (byte) (high << 4 | value);
                high = -1;
            }
        }
        return der;
    }

    private static int hexValue(int c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    }

    /** A DER element's header read at a position: its tag, content start and content length. */
    private static final class Element {
        final int tag;
        final int start;
        final int length;

        Element(byte[] der, int at, String what) {
            if (at >= der.length) {
                throw malformed(what + " is missing");
            }
            tag = der[at] & 0xff;
            if (at + 1 >= der.length) {
                throw malformed(what + " is cut short before its length");
            }
            int first = der[at + 1] & 0xff;
            int position = at + 2;
            if (first < 0x80) {
                length = first;
            } else if (first == 0x80) {
                throw malformed(what + " has an indefinite length, which DER does not allow");
            } else {
                int count = first & 0x7f;
                if (count > 3 || position + count > der.length) {
                    throw malformed(what + " has a length longer than the text");
                }
                int value = 0;
                for (int i = 0; i < count; i++) {
                    value = value << 8 | (der[position++] & 0xff);
                }
                if (value < 0x80 || (der[at + 2] & 0xff) == 0) {
                    throw malformed(what + "'s length is not in DER's shortest form");
                }
                length = value;
            }
            start = position;
            if (length > der.length - start) {
                throw malformed(what + " says " + length + " bytes, but " + (der.length - start)
                        + " follow");
            }
        }

        int end() {
            return start + length;
        }
    }

    private static IllegalArgumentException malformed(String what) {
        return new IllegalArgumentException("it does not hold the hexadecimal DER text of an ESIGN"
                + " public key SEQUENCE { n, e }: " + what);
    }

    private static PellacorVerifier fromDer(byte[] der, String name) {
        Element sequence = new Element(der, 0, "the SEQUENCE");
        if (sequence.tag != SEQUENCE) {
            throw malformed("it starts with the tag 0x" + Integer.toHexString(sequence.tag)
                    + ", not a SEQUENCE's (0x30)");
        }
        if (sequence.end() != der.length) {
            int after = der.length - sequence.end();
            throw malformed(after + (after == 1 ? " byte follows" : " bytes follow")
                    + " the SEQUENCE");
        }
        // The elements' headers first: a private key is told as such before any of its numbers
        // is read.
        int count = 0;
        boolean allIntegers = true;
        for (int at = sequence.start; at < sequence.end(); count++) {
            Element element = new Element(der, at, "element " + (count + 1));
            if (element.end() > sequence.end()) {
                throw malformed("element " + (count + 1) + " runs past the end of the SEQUENCE");
            }
            allIntegers &= element.tag == INTEGER;
            at = element.end();
        }
        if (count == 4 && allIntegers) {
            throw new IllegalArgumentException("this is a private key (SEQUENCE { n, e, p, q }),"
                    + " which must stay with the signer; verify with its public key instead,"
                    + " exported by pellacor-keygen --public " + name + " > esig2046.pub");
        }
        if (count != 2) {
            throw malformed("the SEQUENCE holds " + count + (count == 1 ? " element" : " elements")
                    + ", not the 2 INTEGERs n and e");
        }
        Element n = new Element(der, sequence.start, "n");
        Element e = new Element(der, n.end(), "e");
        BigInteger modulus = integer(der, n, "n", MAX_MODULUS_BITS);
        BigInteger exponent = integer(der, e, "e", MAX_EXPONENT_LOG2 + 1);
        return checked(modulus, exponent);
    }

    /** The positive INTEGER of an element, refused before it is built when over `maxBits`. */
    private static BigInteger integer(byte[] der, Element element, String what, int maxBits) {
        if (element.tag != INTEGER) {
            throw malformed(what + " is not an INTEGER (tag 0x" + Integer.toHexString(element.tag)
                    + ")");
        }
        if (element.length == 0) {
            throw malformed(what + " is an INTEGER with no content");
        }
        int first = der[element.start] & 0xff;
        if (first >= 0x80) {
            throw malformed(what + " is negative");
        }
        if (element.length > 1 && first == 0 && (der[element.start + 1] & 0x80) == 0) {
            throw malformed(what + " is not in DER's shortest form (a leading zero byte)");
        }
        int skip = first == 0 ? 1 : 0;
        int bits = (element.length - skip) * 8;
        if (element.length > skip) {
            bits -= Integer.numberOfLeadingZeros(der[element.start + skip] & 0xff) - 24;
        }
        if (bits > maxBits) {
            throw what.equals("n") ? modulusTooLarge(bits) : exponentTooLarge();
        }
        return new BigInteger(1, Arrays.copyOfRange(der, element.start, element.end()));
    }

    private static IllegalArgumentException modulusTooLarge(int bits) {
        return new IllegalArgumentException("the key's modulus n has " + bits
                + " bits, more than the " + MAX_MODULUS_BITS + " a key may have");
    }

    private static IllegalArgumentException exponentTooLarge() {
        return new IllegalArgumentException("the key's public exponent e is larger than 2^"
                + MAX_EXPONENT_LOG2 + ", the most a key may have");
    }

    /** The key's bounds, the size of its numbers first, as the native library checks them. */
    private static PellacorVerifier checked(BigInteger modulus, BigInteger exponent) {
        int bits = modulus.bitLength();
        if (bits > MAX_MODULUS_BITS) {
            throw modulusTooLarge(bits);
        }
        if (exponent.compareTo(BigInteger.ONE.shiftLeft(MAX_EXPONENT_LOG2)) > 0) {
            throw exponentTooLarge();
        }
        if (bits < MIN_MODULUS_BITS) {
            throw new IllegalArgumentException("the key's modulus n has " + bits
                    + " bits, fewer than the " + MIN_MODULUS_BITS + " a key must have");
        }
        if (!modulus.testBit(0)) {
            throw new IllegalArgumentException(
                    "the key's modulus n is even, and an ESIGN modulus p * p * q is odd");
        }
        if (exponent.compareTo(BigInteger.valueOf(MIN_EXPONENT)) < 0) {
            throw new IllegalArgumentException("the key's public exponent e is " + exponent
                    + ", less than the " + MIN_EXPONENT + " the scheme needs");
        }
        // e <= 2^32 and n has at least 96 bits, so e < n.
        return new PellacorVerifier(modulus, exponent);
    }
}
