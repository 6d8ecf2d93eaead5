/**
 * ESIGN digital signatures computed by the native library {@code Pellacor}; see {@link
 * edu.tarvik.signature.Pellacor}.
 *
 * <p>{@link edu.tarvik.signature.PellacorVerifier}, which verifies with the public key alone, is
 * plain Java: it loads no native library and needs none of the native access below.
 *
 * <p>The module loads a native library, which JDK 24 and later allow a module only when native
 * access is enabled for it: run with {@code --enable-native-access=edu.tarvik.signature} when
 * this jar is on the module path, or with {@code --enable-native-access=ALL-UNNAMED} when it is
 * on the class path (an executable jar may say {@code Enable-Native-Access: ALL-UNNAMED} in its
 * manifest instead). Without it the JVM warns when the class loads the library, and refuses
 * to initialise the class under {@code --illegal-native-access=deny}. JDK 17 to 23 accept the
 * flag and need none; Java 9 to 16 do not know it and refuse to start with it.
 *
 * <p>The classes are Java 8 class files; this descriptor is in {@code META-INF/versions/9/} of
 * the multi-release jar, where Java 9 and later find it and Java 8 does not look.
 */
module edu.tarvik.signature {
    exports edu.tarvik.signature;
}
