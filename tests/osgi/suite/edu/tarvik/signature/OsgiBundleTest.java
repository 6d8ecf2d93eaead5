package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Enumeration;
import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.ServiceLoader;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.BiPredicate;
import java.util.function.Function;
import java.util.jar.Attributes;
import java.util.jar.JarFile;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import org.apache.felix.framework.BundleWiringImpl;
import org.apache.felix.framework.util.manifestparser.NativeLibrary;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.osgi.framework.Bundle;
import org.osgi.framework.BundleException;
import org.osgi.framework.Constants;
import org.osgi.framework.FrameworkEvent;
import org.osgi.framework.ServiceReference;
import org.osgi.framework.Version;
import org.osgi.framework.launch.Framework;
import org.osgi.framework.launch.FrameworkFactory;
import org.osgi.framework.wiring.BundleRevision;
import org.osgi.framework.wiring.BundleWire;
import org.osgi.framework.wiring.BundleWiring;
import org.osgi.framework.wiring.FrameworkWiring;

/**
 * pellacor.jar as a bundle in a real OSGi framework (Apache Felix): installed and started, it
 * exports its package at the project's version to a bundle that signs and verifies with it, and
 * the framework hands the library the jar carries for the platform to System.loadLibrary
 * (Bundle-NativeCode); on every platform of the jar's table the bundle resolves with that
 * platform's library, or none where the jar carries none; it needs Java 8.
 *
 * <p>System properties: pellacor.jar (the jar), pellacor.osgi.client (the signing bundle),
 * pellacor.version (the project's version). The working directory holds a key.
 */
class OsgiBundleTest {
    private static final String NATIVE = "edu/tarvik/signature/native/";

    @TempDir Path cache;
    private Framework framework;

    @AfterEach
    void stopFramework() throws Exception {
        if (framework != null) {
            framework.stop();
            framework.waitForStop(60000);
        }
    }

    @Test
    void signsAndVerifiesFromABundle() throws Exception {
        framework = start(cache, javaSe(feature()));
        Bundle pellacor = install(framework, jar());
        pellacor.start();
        Bundle client = install(framework, new File(property("pellacor.osgi.client")));
        client.start();  // signs and verifies, or throws

        assertEquals(Bundle.ACTIVE, pellacor.getState());
        assertEquals("edu.tarvik.signature", pellacor.getSymbolicName());
        Version version = new Version(property("pellacor.version"));
        assertEquals(version, pellacor.getVersion());
        BundleWire wire = packageWire(client, "edu.tarvik.signature");
        assertEquals(pellacor, wire.getProvider().getBundle(), "the package is not the jar's");
        assertEquals(version, wire.getCapability().getAttributes().get("version"),
                     "the package is not exported at the project's version");

        byte[] message = "pay 10 EUR to Alice".getBytes(StandardCharsets.UTF_8);
        byte[] signature = signer(client).apply(message);
        assertEquals(256, signature.length, "a 2046-bit key's signature");
        assertTrue(verifier(client).test(message, signature));
        assertFalse(verifier(client).test("pay 1000 EUR to Alice".getBytes(StandardCharsets.UTF_8),
                                          signature));
        assertFalse(librariesUnder(cache).isEmpty(), "the library that did the work is not the copy"
                + " the framework extracted into its cache through Bundle-NativeCode: "
                + mappedLibraries());
    }

    /**
     * An update of the bundle is a new class loader: the framework hands it a copy of its own, as
     * a JVM lets one class loader only hold a library file, and its signatures are the old ones'.
     */
    @Test
    void aNewRevisionLoadsItsOwnCopy() throws Exception {
        framework = start(cache, javaSe(feature()));
        Bundle pellacor = install(framework, jar());
        Bundle client = install(framework, new File(property("pellacor.osgi.client")));
        client.start();
        byte[] message = "roll the bundle".getBytes(StandardCharsets.UTF_8);
        byte[] before = signer(client).apply(message);
        Set<String> first = librariesUnder(cache);

        pellacor.update();
        CountDownLatch refreshed = new CountDownLatch(1);
        framework.adapt(FrameworkWiring.class).refreshBundles(Collections.singleton(pellacor),
                event -> {
                    if (event.getType() == FrameworkEvent.PACKAGES_REFRESHED) {
                        refreshed.countDown();
                    }
                });
        assertTrue(refreshed.await(60, TimeUnit.SECONDS), "the refresh did not end");

        assertEquals(Bundle.ACTIVE, client.getState(), "the refresh did not start the client again");
        assertTrue(verifier(client).test(message, before));
        byte[] after = signer(client).apply(message);
        assertTrue(verifier(client).test(message, after));
        Set<String> now = librariesUnder(cache);
        now.removeAll(first);
        assertEquals(1, now.size(), "not one more copy from the cache for the new revision: "
                     + mappedLibraries());
    }

    /**
     * The platforms of the jar's table (and one it lacks), each as the JVM's os.arch: the
     * framework resolves the bundle and picks the platform's library, or none if the jar carries
     * none for it; a clause for a file the jar lacks would keep it from resolving.
     */
    static Stream<Arguments> platforms() throws IOException {
        List<Arguments> rows = new ArrayList<>();
        try (JarFile jar = new JarFile(jar())) {
            for (String line : new String(read(jar, NATIVE + "platforms"), StandardCharsets.UTF_8)
                    .split("\n")) {
                String[] columns = line.trim().split("\\s+");
                if (!line.startsWith("#") && columns.length >= 2) {
                    rows.add(Arguments.of(columns[0], columns[1]));
                }
            }
        }
        assertFalse(rows.isEmpty(), "the jar's table of platforms has no row");
        rows.add(Arguments.of("linux-riscv64", "riscv64"));
        return rows.stream();
    }

    @ParameterizedTest(name = "{0} (os.arch {1})")
    @MethodSource("platforms")
    void resolvesWithThePlatformsOwnLibrary(String platform, String osArch) throws Exception {
        String library = NATIVE + platform + "/libPellacor.so";
        boolean carried;
        try (JarFile jar = new JarFile(jar())) {
            carried = jar.getEntry(library) != null;
        }
        Bundle pellacor;
        String realArch = System.getProperty("os.arch");
        System.setProperty("os.arch", osArch);  // the framework reads it as it starts
        try {
            framework = start(cache, javaSe(feature()));
            pellacor = install(framework, jar());
            assertTrue(framework.adapt(FrameworkWiring.class)
                               .resolveBundles(Collections.singleton(pellacor)),
                       "the bundle does not resolve on " + platform);
        } finally {
            System.setProperty("os.arch", realArch);
        }
        // Felix's own view: the libraries of the clause it chose (null for none).
        List<NativeLibrary> libraries =
                ((BundleWiringImpl) pellacor.adapt(BundleWiring.class)).getNativeLibraries();
        List<String> chosen = new ArrayList<>();
        for (NativeLibrary native_ : libraries == null ? Collections.<NativeLibrary>emptyList()
                                                       : libraries) {
            chosen.add(native_.getEntryName());
        }
        assertEquals(carried ? Collections.singletonList(library) : Collections.emptyList(),
                     chosen, "the library the framework chose on " + platform);
    }

    /** Each clause of Bundle-NativeCode names a library the jar carries, and each library has one. */
    @Test
    void nativeCodeListsWhatTheJarCarries() throws Exception {
        Set<String> carried = new TreeSet<>();
        Set<String> clauses = new TreeSet<>();
        String header;
        try (JarFile jar = new JarFile(jar())) {
            for (Enumeration<? extends ZipEntry> e = jar.entries(); e.hasMoreElements(); ) {
                String name = e.nextElement().getName();
                if (name.startsWith(NATIVE) && name.endsWith("/libPellacor.so")) {
                    carried.add(name);
                }
            }
            Attributes main = jar.getManifest().getMainAttributes();
            header = main.getValue(Constants.BUNDLE_NATIVECODE);
        }
        assertFalse(carried.isEmpty(), "the jar carries no library");
        assertNotNull(header, "the jar carries libraries but its manifest has no Bundle-NativeCode");
        String[] parts = header.split(",");
        assertEquals("*", parts[parts.length - 1].trim(),
                     "Bundle-NativeCode does not end in *, so the bundle would not resolve on a"
                     + " platform without a clause: " + header);
        for (int i = 0; i < parts.length - 1; i++) {
            clauses.add(parts[i].split(";")[0].trim());
        }
        assertEquals(carried, clauses, "the libraries of Bundle-NativeCode: " + header);
    }

    /**
     * The Java versions a framework offers (the capability osgi.ee): the bundle, made of Java 8
     * class files, resolves where Java 8 is offered, and only there.
     */
    static Stream<Arguments> environments() {
        return Stream.of(
                Arguments.of("OSGi/Minimum only",
                             "osgi.ee; osgi.ee=\"OSGi/Minimum\"; version:List<Version>=\"1.0,1.1,1.2\"",
                             false),
                Arguments.of("JavaSE up to 1.7", javaSe(7), false),
                Arguments.of("JavaSE up to 1.8", javaSe(8), true),
                Arguments.of("JavaSE up to this JVM's", javaSe(feature()), true));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("environments")
    void needsJava8(String name, String capability, boolean resolves) throws Exception {
        framework = start(cache, capability);
        Bundle pellacor = install(framework, jar());
        assertEquals(resolves, framework.adapt(FrameworkWiring.class)
                                       .resolveBundles(Collections.singleton(pellacor)),
                     "whether the bundle resolves where the framework offers " + name);
    }

    /**
     * A framework with a cache of its own, offering CAPABILITY as the Java it runs on. Felix 4
     * knows the Java versions up to 8 only: the capability names them as newer frameworks do. Its
     * URL handlers, which reach into java.net's private fields, stay off.
     */
    private static Framework start(Path cache, String capability) throws BundleException {
        Map<String, String> config = new HashMap<>();
        config.put(Constants.FRAMEWORK_STORAGE, cache.toString());
        config.put(Constants.FRAMEWORK_STORAGE_CLEAN, Constants.FRAMEWORK_STORAGE_CLEAN_ONFIRSTINIT);
        config.put(Constants.FRAMEWORK_SYSTEMCAPABILITIES, capability);
        config.put("felix.service.urlhandlers", "false");
        Iterator<FrameworkFactory> factories = ServiceLoader.load(FrameworkFactory.class).iterator();
        assertTrue(factories.hasNext(), "no OSGi framework on the class path");
        Framework framework = factories.next().newFramework(config);
        framework.start();
        return framework;
    }

    private static Bundle install(Framework framework, File jar) throws BundleException {
        return framework.getBundleContext().installBundle(jar.toURI().toString());
    }

    /** The capability osgi.ee of JavaSE from 1.0 up to release FEATURE (8, 9, ... 25). */
    private static String javaSe(int feature) {
        StringBuilder versions = new StringBuilder("1.0");
        for (int release = 1; release <= feature; release++) {
            versions.append(',').append(release < 9 ? "1." + release : String.valueOf(release));
        }
        return "osgi.ee; osgi.ee=\"JavaSE\"; version:List<Version>=\"" + versions + "\"";
    }

    private static int feature() {
        String version = System.getProperty("java.specification.version");
        return Integer.parseInt(version.startsWith("1.") ? version.substring(2) : version);
    }

    private static BundleWire packageWire(Bundle bundle, String name) {
        for (BundleWire wire : bundle.adapt(BundleWiring.class)
                                     .getRequiredWires(BundleRevision.PACKAGE_NAMESPACE)) {
            if (name.equals(wire.getCapability().getAttributes().get(BundleRevision.PACKAGE_NAMESPACE))) {
                return wire;
            }
        }
        throw new AssertionError(bundle + " imports no package " + name);
    }

    @SuppressWarnings("unchecked")
    private static Function<byte[], byte[]> signer(Bundle client) {
        return (Function<byte[], byte[]>) service(client, Function.class);
    }

    @SuppressWarnings("unchecked")
    private static BiPredicate<byte[], byte[]> verifier(Bundle client) {
        return (BiPredicate<byte[], byte[]>) service(client, BiPredicate.class);
    }

    private static Object service(Bundle client, Class<?> type) {
        ServiceReference<?>[] references = client.getRegisteredServices();
        for (ServiceReference<?> reference : references == null ? new ServiceReference<?>[0]
                                                                 : references) {
            String[] classes = (String[]) reference.getProperty(Constants.OBJECTCLASS);
            if (classes.length == 1 && classes[0].equals(type.getName())) {
                return client.getBundleContext().getService(reference);
            }
        }
        throw new AssertionError(client + " offers no " + type.getName());
    }

    /** The files named libPellacor.so that this process has mapped, from /proc/self/maps. */
    private static Set<String> mappedLibraries() throws IOException {
        Set<String> libraries = new LinkedHashSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int path = line.indexOf('/');
            if (path >= 0 && line.endsWith("/libPellacor.so")) {
                libraries.add(line.substring(path));
            }
        }
        return libraries;
    }

    private static Set<String> librariesUnder(Path directory) throws IOException {
        String prefix = directory.toRealPath() + "/";
        Set<String> under = new TreeSet<>();
        for (String library : mappedLibraries()) {
            if (library.startsWith(prefix)) {
                under.add(library);
            }
        }
        return under;
    }

    private static File jar() {
        return new File(property("pellacor.jar"));
    }

    private static String property(String name) {
        String value = System.getProperty(name);
        assertNotNull(value, "the system property " + name + " is not set");
        return value;
    }

    private static byte[] read(JarFile jar, String name) throws IOException {
        ZipEntry entry = jar.getEntry(name);
        assertNotNull(entry, jar.getName() + " has no " + name);
        try (InputStream in = jar.getInputStream(entry)) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buffer = new byte[8192];
            for (int n; (n = in.read(buffer)) > 0; ) {
                out.write(buffer, 0, n);
            }
            return out.toByteArray();
        }
    }
}
