package edu.tarvik.signature;

import static org.junit.jupiter.api.Assertions.assertThrows;

import java.security.ProviderException;
import org.junit.jupiter.api.Test;

/** The round-trip and tampering contract through instance methods of the same class name. */
class InstanceMethodsTest extends SignatureContract {
    private final Pellacor pellacor = new Pellacor();

    @Override
    byte[] sign(byte[] message) {
        return pellacor.sign(message);
    }

    @Override
    boolean verify(byte[] message, byte[] signature) {
        return pellacor.verify(message, signature);
    }

    @Test
    void failuresAreReportedTheSameWay() {
        TestKeys.remove();
        assertThrows(ProviderException.class, () -> pellacor.sign(new byte[1]));
        assertThrows(NullPointerException.class, () -> pellacor.verify(new byte[1], null));
    }
}
