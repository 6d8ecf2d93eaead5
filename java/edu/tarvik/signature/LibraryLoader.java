package edu.tarvik.signature;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Locale;

/**
 * Loads the native library {@code Pellacor} for {@link Pellacor}.
 *
 * <p>An installed library, found on {@code java.library.path}, always wins. Only when there is
 * none is the copy that {@code pellacor.jar} carries for this platform used: it is copied into a
 * new directory that only this user can read, under {@code java.io.tmpdir} or, for a host whose
 * temporary directory is mounted {@code noexec}, under the directory named by the system property
 * {@value #EXTRACT_DIR_PROPERTY}; loaded from there, and deleted at once (the loaded library
 * stays mapped until the process ends).
 */
final class LibraryLoader {
    /** The system property that names the directory to extract the bundled library under. */
    static final String EXTRACT_DIR_PROPERTY = "pellacor.tmpdir";

    private static final String NAME = "Pellacor";

    private LibraryLoader() {}

    /** Loads the library, or throws an error that says what was searched and what failed. */
    static void load() {
        try {
            System.loadLibrary(NAME);
        } catch (UnsatisfiedLinkError notInstalled) {
            String platform = platform();
            String searched = "cannot load the native library " + NAME + " for " + platform
                    + " (os.arch " + System.getProperty("os.arch") + "): it is not in"
                    + " java.library.path (" + System.getProperty("java.library.path") + ")";
            String resource = "native/" + platform + "/" + System.mapLibraryName(NAME);
            if (LibraryLoader.class.getResource(resource) == null) {
                throw failure(searched + ", and pellacor.jar carries no library for " + platform,
                              notInstalled, null);
            }
            String base = System.getProperty(EXTRACT_DIR_PROPERTY,
                                             System.getProperty("java.io.tmpdir"));
            try {
                extractAndLoad(resource, base);
            } catch (IOException | RuntimeException | UnsatisfiedLinkError notExtracted) {
                throw failure(searched + ", and the copy in pellacor.jar could not be loaded from"
                              + " a new directory under " + base + " (the system property "
                              + EXTRACT_DIR_PROPERTY + " names another): " + notExtracted,
                              notInstalled, notExtracted);
            }
        }
    }

    /** The platform under which pellacor.jar carries a library, such as linux-x86_64. */
    static String platform() {
        String os = System.getProperty("os.name").toLowerCase(Locale.ROOT).replace(" ", "");
        String arch = System.getProperty("os.arch");
        switch (arch) {
            case "amd64":
                return os + "-x86_64";
            case "arm64":
                return os + "-aarch64";
            default:
                return os + "-" + arch;
        }
    }

    private static void extractAndLoad(String resource, String base) throws IOException {
        Path directory = Files.createTempDirectory(Paths.get(base), "pellacor-",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        File library = directory.resolve(System.mapLibraryName(NAME)).toFile();
        try (InputStream bundled = LibraryLoader.class.getResourceAsStream(resource)) {
            Files.copy(bundled, library.toPath());
            System.load(library.getPath());
        } finally {
            library.delete();
            directory.toFile().delete();
        }
    }

    private static UnsatisfiedLinkError failure(String message, Throwable notInstalled,
                                                Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError(message);
        error.initCause(cause);
        error.addSuppressed(notInstalled);
        return error;
    }
}
