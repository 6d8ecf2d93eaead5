import edu.tarvik.signature.Pellacor;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.stream.Stream;

/**
 * Signs and verifies with the key file in the working directory, then prints the file that the
 * native library was loaded from, as /proc/self/maps shows it ("(deleted)" once removed). Run by
 * the source launcher, so that pellacor.jar alone is on the class path.
 */
public final class SignAndVerify {
    public static void main(String[] args) throws IOException {
        byte[] message = "pay 10 EUR to Alice".getBytes(StandardCharsets.UTF_8);
        byte[] signature = Pellacor.sign(message);
        if (!Pellacor.verify(message, signature)) {
            throw new AssertionError("a fresh signature does not verify");
        }
        message[4] ^= 1;
        if (Pellacor.verify(message, signature)) {
            throw new AssertionError("a signature verifies for a changed message");
        }
        try (Stream<String> maps = Files.lines(Paths.get("/proc/self/maps"))) {
            String library = maps.filter(line -> line.contains("/libPellacor.so"))
                    .map(line -> line.substring(line.indexOf('/')))
                    .findFirst()
                    .orElse("(libPellacor.so not mapped)");
            System.out.println("signed and verified; loaded " + library);
        }
    }
}
