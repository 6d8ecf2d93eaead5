/**
 * ESIGN digital signatures computed by the native library {@code Pellacor}; see {@link
 * edu.tarvik.signature.Pellacor}.
 *
 * <p>The module loads a native library, which JDK 24 and later allow a module only when native
 * access is enabled for it: run with {@code --enable-native-access=edu.tarvik.signature} when
 * this jar is on the module path, or with {@code --enable-native-access=ALL-UNNAMED} when it is
 * on the class path (an executable jar may say {@code Enable-Native-Access: ALL-UNNAMED} in its
 * manifest instead). Without it the JVM warns when the class loads the library, and refuses
 * to initialise the class under {@code --illegal-native-access=deny}.
 */
module edu.tarvik.signature {
    exports edu.tarvik.signature;
}
