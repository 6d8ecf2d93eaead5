package example;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import edu.tarvik.signature.Pellacor;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.junit.Test;

/** A Gradle user's test: JUnit 4, as Debian's Gradle 4.4.1 runs it, signing with the key in its working directory. */
public class SignVerifyTest {
    @Test
    public void signsAndVerifies() {
        for (String text : new String[] {"", "pay 10 EUR to Alice"}) {
            byte[] message = text.getBytes(StandardCharsets.UTF_8);
            byte[] copy = message.clone();
            byte[] signature = Pellacor.sign(message);
            assertTrue("a fresh signature does not verify", Pellacor.verify(message, signature));
            assertArrayEquals("signing changed the message", copy, message);
            byte[] changed = (text + "!").getBytes(StandardCharsets.UTF_8);
            assertFalse("a signature verifies for another message", Pellacor.verify(changed, signature));
        }
    }

    /** Says which libPellacor.so did the work: the installed one or the copy from the jar. */
    @Test
    public void reportsTheLibrary() throws Exception {
        Pellacor.sign(new byte[] {1});
        String library = "(libPellacor.so not mapped)";
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            if (line.contains("/libPellacor.so")) {
                library = line.substring(line.indexOf('/'));
                break;
            }
        }
        System.out.println("pellacor-consumer: loaded " + library);
    }
}
