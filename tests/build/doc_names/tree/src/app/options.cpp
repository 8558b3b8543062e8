// The option table's form, as the check reads it.
struct OptionSpec {
  const char* longName;
  char shortName;
};

constexpr OptionSpec kOptions[] = {{"wait", 'w'}, {"font-size", '\0'}};
