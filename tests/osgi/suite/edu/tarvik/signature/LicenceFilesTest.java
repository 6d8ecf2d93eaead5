package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.jar.JarFile;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Every jar the build makes (pellacor.jar, its sources and its javadoc: the system property
 * pellacor.jars, separated by the path separator) carries the project's LICENSE and NOTICE (in
 * the folder named by pellacor.source) as META-INF/LICENSE and META-INF/NOTICE, as Apache-2.0
 * jars do.
 */
class LicenceFilesTest {
    static Stream<Arguments> files() {
        String jars = System.getProperty("pellacor.jars");
        assertNotNull(jars, "the system property pellacor.jars is not set");
        List<Arguments> rows = new ArrayList<>();
        for (String jar : jars.split(java.io.File.pathSeparator)) {
            for (String file : new String[] {"LICENSE", "NOTICE"}) {
                rows.add(Arguments.of(Paths.get(jar).getFileName().toString(), jar, file));
            }
        }
        return rows.stream();
    }

    @ParameterizedTest(name = "{0}: META-INF/{2}")
    @MethodSource("files")
    void carriesTheProjectsFile(String name, String jar, String file) throws IOException {
        String source = System.getProperty("pellacor.source");
        assertNotNull(source, "the system property pellacor.source is not set");
        byte[] expected = Files.readAllBytes(Paths.get(source, file));
        try (JarFile opened = new JarFile(jar)) {
            ZipEntry entry = opened.getEntry("META-INF/" + file);
            assertNotNull(entry, name + " has no META-INF/" + file);
            ByteArrayOutputStream carried = new ByteArrayOutputStream();
            try (InputStream in = opened.getInputStream(entry)) {
                byte[] buffer = new byte[8192];
                for (int n; (n = in.read(buffer)) > 0; ) {
                    carried.write(buffer, 0, n);
                }
            }
            assertArrayEquals(expected, carried.toByteArray(),
                              name + "'s META-INF/" + file + " is not the project's " + file);
        }
    }
}
