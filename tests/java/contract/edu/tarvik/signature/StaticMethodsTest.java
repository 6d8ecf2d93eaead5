package edu.tarvik.signature;

/** The round-trip and tampering contract through the shipped class's static methods. */
class StaticMethodsTest extends SignatureContract {
    @Override
    byte[] sign(byte[] message) {
        return Pellacor.sign(message);
    }

    @Override
    boolean verify(byte[] message, byte[] signature) {
        return Pellacor.verify(message, signature);
    }
}
