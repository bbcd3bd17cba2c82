#pragma once

namespace tv {

// Registers the remote and the on-device polisher with PolisherFactories, so that the LLM
// catalog hands them out. Called once at start-up, on the GUI thread.
void registerPolishers();

}  // namespace tv
