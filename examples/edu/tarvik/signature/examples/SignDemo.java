package edu.tarvik.signature.examples;

import edu.tarvik.signature.Pellacor;
import java.nio.charset.StandardCharsets;

/** Signs a message with the key file in the working directory, then checks the signature. */
public final class SignDemo {
    public static void main(String[] args) {
        String text = args.length > 0 ? String.join(" ", args) : "Hello from Pellacor";
        byte[] message = text.getBytes(StandardCharsets.UTF_8);

        byte[] signature = Pellacor.sign(message);
        System.out.println("message:   " + text);
        System.out.println("signature: " + signature.length + " bytes");
        StringBuilder hex = new StringBuilder();
        for (byte b : signature) {
            hex.append(String.format("%02x", b & 0xff));
        }
        System.out.println(hex);

        System.out.println("verify(message):         " + Pellacor.verify(message, signature));
        byte[] changed = (text + "!").getBytes(StandardCharsets.UTF_8);
        System.out.println("verify(changed message): " + Pellacor.verify(changed, signature));
    }
}
