// The platform library gains its facilities one by one; this unit keeps it a valid archive
// until the first one lands.
namespace tv::platform {}
