package edu.tarvik.signature;

/**
 * A test-only declaration of the Java class with instance methods instead of static ones; the
 * library's entry points ignore their receiver, so both declarations must behave the same.
 */
public final class Pellacor {
    static {
        System.loadLibrary("Pellacor");
    }

    public native byte[] sign(byte[] message);

    public native boolean verify(byte[] message, byte[] signature);
}
