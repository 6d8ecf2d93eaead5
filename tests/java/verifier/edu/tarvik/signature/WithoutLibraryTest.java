package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * PellacorVerifier in a JVM where the native library cannot load (only the classes on the class
 * path, no library on java.library.path): it verifies, and the library is never loaded.
 */
class WithoutLibraryTest {
    private static boolean libraryMapped() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"), StandardCharsets.UTF_8)) {
            if (line.contains(System.mapLibraryName("Pellacor"))) {
                return true;
            }
        }
        return false;
    }

    @Test
    void theVerifierGivesEveryPublishedVerdictAndNeverLoadsTheLibrary() throws Exception {
        List<PublishedVectors.Vector> vectors = PublishedVectors.all();
        for (PublishedVectors.Vector vector : vectors) {
            PellacorVerifier verifier = PellacorVerifier.fromKeyText(
                    vector.publicKey.getBytes(StandardCharsets.US_ASCII));
            assertEquals(vector.valid, verifier.verify(vector.message, vector.signature),
                    vector.toString());
        }
        assertFalse(libraryMapped(), "the native library is mapped into the JVM");

        // The library indeed cannot load here, so nothing above could have used it.
        Throwable failed = assertThrows(Throwable.class,
                () -> Class.forName("edu.tarvik.signature.Pellacor", true,
                        WithoutLibraryTest.class.getClassLoader()));
        assertFalse(failed instanceof ClassNotFoundException, failed.toString());
        assertFalse(libraryMapped());
    }
}
