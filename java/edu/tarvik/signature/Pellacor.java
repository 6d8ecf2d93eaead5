package edu.tarvik.signature;

/**
 * ESIGN digital signatures (IEEE P1363a ESIGN with EMSA5 and MGF1 over SHA-1), computed by the
 * native library {@code Pellacor}.
 *
 * <p><b>The key file.</b> Both methods read the private key from the file {@code esig2046.dat}
 * in the process's current working directory, on every call: there is no key cache, on either
 * side of the boundary. The file holds the hexadecimal text of the DER-encoded private key (the
 * SEQUENCE of the INTEGERs n, e, p and q), as written by {@code pellacor-keygen}. A new key takes
 * effect from the next call; to roll a key while calls may be running, write the new file beside
 * the old one and rename it into place, so that no call ever reads half a key.
 *
 * <p><b>Signatures.</b> A signature is the unsigned big-endian value of the scheme's signature,
 * exactly as long as the key's modulus in bytes (256 bytes for the usual 2046-bit key), whatever
 * the length of the message. Signing draws fresh randomness every time, so two signatures of the
 * same message differ, and each verifies.
 *
 * <p><b>Key model and its limits.</b>
 * <ul>
 *   <li>Verification reads the same private key file as signing, so whoever can verify can also
 *       sign. Give the file only to processes and people that may sign; a party that may only
 *       check signatures gets the public key ({@code pellacor-keygen --public}) and
 *       {@link PellacorVerifier}, which needs nothing else.
 *   <li>A signature verifies only under the key that made it. After a key roll, every earlier
 *       signature verifies {@code false}. To keep earlier signatures usable, keep the old key file
 *       in a directory of its own and verify them from there, or sign those messages again with
 *       the new key.
 *   <li>The scheme hashes with SHA-1, for which collisions have been found and which current
 *       standards no longer accept for new signatures, and ESIGN has few implementations. It fits
 *       closed systems that already use this scheme; it is not a choice for new signatures that
 *       others must check. For those, the JDK's own {@code Ed25519}, or {@code SHA256withECDSA}
 *       over the curve P-256, both through {@link java.security.Signature}, are the usual
 *       choices.
 * </ul>
 *
 * <p><b>Threads and nulls.</b> Both methods may be called from any number of threads at once;
 * they keep no state between calls but the process's random generator. No argument may be null.
 *
 * <p><b>Native access.</b> The class loads the native library when it is initialised, which
 * JDK 24 and later allow only to code whose native access is enabled; otherwise the JVM prints a
 * warning, and under {@code --illegal-native-access=deny} the class does not initialise. Enable
 * it for the module {@code edu.tarvik.signature} that this class belongs to:
 * <ul>
 *   <li>on the class path: {@code java --enable-native-access=ALL-UNNAMED ...};
 *   <li>on the module path: {@code java --enable-native-access=edu.tarvik.signature ...};
 *   <li>in an application's executable jar, started with {@code java -jar}: the manifest line
 *       {@code Enable-Native-Access: ALL-UNNAMED}.
 * </ul>
 * JDK 17 to 23 need none of these, and accept the command-line flag. Java 8 to 16 do not know
 * the flag and refuse to start with it: leave it out of their command lines. The manifest
 * attribute, which they ignore, serves an executable jar on every Java from 8 on.
 *
 * <p><b>Which library.</b> The class loads, when it is initialised, the file that the system
 * property {@code pellacor.library} names, if set; else an installed {@code libPellacor.so} on
 * {@code java.library.path}; else the copy that {@code pellacor.jar} carries for this platform,
 * extracted into a new directory that only this user can use. The system properties read then:
 * <ul>
 *   <li>{@code pellacor.library=FILE}: load this library file and no other;
 *   <li>{@code pellacor.preferBundled=true}: the jar's copy before an installed library;
 *   <li>{@code pellacor.tmpdir=DIR}: extract the jar's copy under {@code DIR} instead of
 *       {@code java.io.tmpdir} (for a temporary directory mounted {@code noexec}); every directory
 *       from {@code /} down to it must belong to root or to this user, and only a sticky
 *       directory of root's may be writable by its group or by others;
 *   <li>{@code pellacor.debug=true}: print to standard error which file was loaded and why.
 * </ul>
 * An installed or named library whose version is not this jar's is loaded with a warning on
 * standard error.
 *
 * <p><b>Failures.</b> A failure never crashes the virtual machine. Loading the class can fail:
 * <ul>
 *   <li>{@link UnsatisfiedLinkError}, at the first use of the class, when no library could be
 *       loaded; the message says what was searched and why each candidate failed (not installed,
 *       another architecture, a newer C library needed, held by another class loader, the
 *       platforms the jar carries, a {@code noexec} or unsafe extraction directory);
 *   <li>{@link NoClassDefFoundError} ("Could not initialize class") at every later use in that
 *       class loader: the class is not initialised again. From Java 17 on its cause, an
 *       {@link ExceptionInInitializerError}, holds the first error's text; on Java 8 and 11 the
 *       first {@code UnsatisfiedLinkError} is the record of why;
 *   <li>{@link ExceptionInInitializerError}, on JDK 24 and later under
 *       {@code --illegal-native-access=deny}, when native access is not enabled (above).
 * </ul>
 * A call then fails as one of:
 * <ul>
 *   <li>{@link NullPointerException} for a null argument;
 *   <li>{@link java.security.ProviderException} when the key file is missing, unreadable or
 *       malformed, or holds a key unfit for the scheme; the message names the key file, the
 *       directory it was looked for in, and the cause, never key material; and, for
 *       {@code sign}, when the random source {@code /dev/urandom} is not the kernel's random
 *       device;
 *   <li>{@link OutOfMemoryError} when native or Java memory runs out.
 * </ul>
 *
 * <p>The version of the jar: {@code Pellacor.class.getPackage().getImplementationVersion()} on
 * the class path, {@code Pellacor.class.getModule().getDescriptor().rawVersion()} on the module
 * path; neither initialises the class.
 *
 * @since 1.0.0
 */
public final class Pellacor {
    static {
        LibraryLoader.load();
    }

    private Pellacor() {}

    /**
     * Signs a message with the key in {@code esig2046.dat}.
     *
     * @param message the bytes to sign, all of them; may be empty
     * @return a new array holding the signature, as long as the key's modulus in bytes
     * @throws NullPointerException if {@code message} is null
     * @throws java.security.ProviderException if the key file cannot be read, is malformed, or
     *     holds a key that cannot sign; or if the random source {@code /dev/urandom} is not the
     *     kernel's random device (then on every call until it is)
     * @throws OutOfMemoryError if native or Java memory runs out
     * @throws UnsatisfiedLinkError at the first use of the class, if no library could be loaded
     * @throws NoClassDefFoundError at later uses, after the class failed to initialise
     * @since 1.0.0
     */
    public static native byte[] sign(byte[] message);

    /**
     * Tells whether a signature is valid for a message under the key in {@code esig2046.dat}.
     *
     * <p>The signature is read from the first bytes of {@code signature}, as many as the key's
     * modulus has; further bytes are ignored. A shorter array, a signature of another message or
     * another key, or any other run of bytes gives {@code false}. ({@link PellacorVerifier#verify},
     * which needs only the public key, also gives {@code false} for a longer array.)
     *
     * @param message the signed bytes, all of them; may be empty
     * @param signature the signature, as returned by {@link #sign}
     * @return true if the signature is valid for the message
     * @throws NullPointerException if {@code message} or {@code signature} is null
     * @throws java.security.ProviderException if the key file cannot be read or is malformed
     * @throws OutOfMemoryError if native or Java memory runs out
     * @throws UnsatisfiedLinkError at the first use of the class, if no library could be loaded
     * @throws NoClassDefFoundError at later uses, after the class failed to initialise
     * @since 1.0.0
     */
    public static native boolean verify(byte[] message, byte[] signature);
}
