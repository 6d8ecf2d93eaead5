package example;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import edu.tarvik.signature.Pellacor;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class SignVerifyTest {
    @ParameterizedTest
    @ValueSource(strings = {"", "pay 10 EUR to Alice", "a longer message that spans more than one block of the hash"})
    void signsAndVerifies(String text) {
        byte[] message = text.getBytes(StandardCharsets.UTF_8);
        byte[] copy = message.clone();
        byte[] signature = Pellacor.sign(message);
        assertTrue(Pellacor.verify(message, signature), "a fresh signature does not verify");
        assertArrayEquals(copy, message, "signing changed the message");

        byte[] changed = (text + "!").getBytes(StandardCharsets.UTF_8);
        assertFalse(Pellacor.verify(changed, signature), "a signature verifies for another message");
        byte[] flipped = signature.clone();
        flipped[flipped.length / 2] ^= 1;
        assertFalse(Pellacor.verify(message, flipped), "a changed signature verifies");
    }

    /** Says which libPellacor.so did the work: the installed one or the copy from the jar. */
    @Test
    void reportsTheLibrary() throws Exception {
        Pellacor.sign(new byte[] {1});
        String library = Files.readAllLines(Path.of("/proc/self/maps")).stream()
                .filter(line -> line.contains("/libPellacor.so"))
                .map(line -> line.substring(line.indexOf('/')))
                .findFirst()
                .orElse("(libPellacor.so not mapped)");
        System.out.println("pellacor-consumer: loaded " + library);
    }
}
