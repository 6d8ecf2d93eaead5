package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.JarFile;
import org.junit.jupiter.api.Test;

/**
 * Loading from pellacor.jar alone on a Java 8 JVM, with no library installed: the class copies
 * its own library into a new directory under java.io.tmpdir, loads it from there and deletes it at
 * once, so that nothing is left behind while the library stays mapped.
 */
class JarLoadingTest {
    /** The files of libPellacor the process has mapped, as /proc/self/maps names them. */
    private static List<String> mappedLibraries() throws IOException {
        List<String> paths = new ArrayList<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            String path = slash < 0 ? "" : line.substring(slash);
            if (path.contains("libPellacor") && !paths.contains(path)) {
                paths.add(path);
            }
        }
        return paths;
    }

    @Test
    void theLibraryIsTheJarsOwnCopyExtractedUnderTheTemporaryDirectoryAndDeleted()
            throws IOException {
        ReadyKeys.install(ReadyKeys.standard());
        byte[] message = {8};
        assertTrue(Pellacor.verify(message, Pellacor.sign(message)));

        List<String> mapped = mappedLibraries();
        assertEquals(1, mapped.size(), "one libPellacor mapped: " + mapped);
        String path = mapped.get(0);
        Path base = Paths.get(System.getProperty("java.io.tmpdir")).toRealPath();
        assertTrue(path.matches("\\Q" + base + "\\E/pellacor-[^/]+/libPellacor\\.so \\(deleted\\)"),
                "not the jar's copy, extracted under " + base + " and deleted: " + path);
        Path directory = Paths.get(path.substring(0, path.lastIndexOf('/')));
        assertFalse(Files.exists(directory), "the extraction directory is left: " + directory);
    }

    @Test
    void theClassComesFromTheJarWhichSaysItsVersionAndHoldsJava8Classes() throws Exception {
        Path jar = Paths.get(Pellacor.class.getProtectionDomain().getCodeSource().getLocation()
                .toURI());
        assertEquals("pellacor.jar", jar.getFileName().toString());
        try (JarFile file = new JarFile(jar.toFile())) {
            String version = file.getManifest().getMainAttributes()
                    .getValue("Implementation-Version");
            assertTrue(version != null && version.matches("[0-9]+\\.[0-9]+\\.[0-9]+"),
                    "Implementation-Version: " + version);
        }
        byte[] header = new byte[8];
        try (InputStream in = Pellacor.class.getResourceAsStream("Pellacor.class")) {
            assertEquals(8, in.read(header));
        }
        assertEquals(52, ((header[6] & 0xff) << 8) | (header[7] & 0xff),
                "Pellacor.class is not a Java 8 class file");
    }
}
