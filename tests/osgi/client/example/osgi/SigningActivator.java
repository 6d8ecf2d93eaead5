package example.osgi;

import edu.tarvik.signature.Pellacor;
import java.nio.charset.StandardCharsets;
import java.util.function.BiPredicate;
import java.util.function.Function;
import org.osgi.framework.BundleActivator;
import org.osgi.framework.BundleContext;

/**
 * A bundle that signs with Pellacor, as an OSGi user's bundle does: it imports the package
 * edu.tarvik.signature, signs and verifies once as it starts (it does not start if that fails) and
 * offers signing and verifying as services whose types are the JDK's, which the framework's own
 * class loader shares.
 */
public final class SigningActivator implements BundleActivator {
    @Override
    public void start(BundleContext context) {
        byte[] message = "pay 10 EUR to Alice".getBytes(StandardCharsets.UTF_8);
        byte[] signature = Pellacor.sign(message);
        if (!Pellacor.verify(message, signature)) {
            throw new IllegalStateException("a fresh signature does not verify inside a bundle");
        }
        if (Pellacor.verify("pay 1000 EUR to Alice".getBytes(StandardCharsets.UTF_8), signature)) {
            throw new IllegalStateException("a signature verifies for another message inside a bundle");
        }
        Function<byte[], byte[]> sign = Pellacor::sign;
        BiPredicate<byte[], byte[]> verify = Pellacor::verify;
        context.registerService(Function.class.getName(), sign, null);
        context.registerService(BiPredicate.class.getName(), verify, null);
    }

    @Override
    public void stop(BundleContext context) {}
}
