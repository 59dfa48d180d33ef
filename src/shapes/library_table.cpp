// The built-in library's table: 75 rows in declaration order. Token shapes and unit kinds take
// ids 128, 129 ... in this order; a let may use any row above it.
#include "shapes/library.h"

namespace vesk::library {

namespace {

using namespace std::string_view_literals;

// Builds a token-shape row. The arguments put the name first, while the braces follow the member
// order of Entry, since aggregate initialisation goes by position; a new member there means
// changing all four builders. A null check leaves the decision to the byte pattern, as for awskey.
// The word span and the cue stay empty because other forms use them.
constexpr Entry shape(std::string_view name, Guard check, std::string_view pattern, std::string_view description) {
    return Entry{Form::Shape, false, check, pattern, {}, {}, name, description};
}
// Builds a let row. Its text is in the pattern language, with items such as \N{100..199}, while a
// token shape puts a byte pattern into the same member, so a reader of the row must look at form
// before reading text. A let has no guard of its own.
constexpr Entry let(std::string_view name, std::string_view pattern, std::string_view description) {
    return Entry{Form::Let, false, nullptr, pattern, {}, {}, name, description};
}
// Builds a word-list row. The case rule travels with the row and not with the array, so the
// spelling in an array doesn't show how it matches: kLogLevel is in capitals and kHttpMethod too,
// yet the first matches in any case and the second as written. The span refers to the array
// without copying it, so the array must outlive the table.
constexpr Entry word_list(std::string_view name, bool any_case, std::span<const std::string_view> words,
                          std::string_view description) {
    return Entry{Form::WordList, any_case, nullptr, {}, words, {}, name, description};
}
// Builds a unit-kind row. The cue is the bare name of a let, without the \{ } used inside
// patterns. It is an ordinary string to the compiler, so a misspelt cue still compiles; when a cue
// let is renamed, the kinds that name it must be changed along with it.
constexpr Entry unit_kind(std::string_view name, std::span<const std::string_view> units, std::string_view cue,
                          std::string_view description) {
    return Entry{Form::UnitKind, false, nullptr, {}, units, cue, name, description};
}

// The log_level row sets any_case, so error and Error match as well as ERROR. Long and short forms
// are separate entries, because a list holds whole words: WARN doesn't stand for WARNING. The
// row's description repeats all fifteen words and has to change with this array.
constexpr std::string_view kLogLevel[] = {"TRACE", "DEBUG", "INFO", "NOTICE", "WARN", "WARNING", "ERROR", "ERR", "CRIT", "CRITICAL", "FATAL", "ALERT", "EMERG", "EMERGENCY", "PANIC"};
// Matched as written, since its row leaves any_case off; get and post in running text are
// therefore no methods. TRACE is also a log level, so that word in capitals fits both lists. The
// description in the table repeats these nine words.
constexpr std::string_view kHttpMethod[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};
// ISO 4217 codes in alphabetical order. Besides national money they include metals such as XAU,
// the test code XTS and XXX for no currency. The row matches as written, which matters for ALL,
// TOP and TRY: their lowercase forms are common English words and must not count as currencies.
constexpr std::string_view kCurrency[] = {"AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN", "BAM", "BBD", "BDT", "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHE", "CHF", "CHW", "CLF", "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB", "EUR", "FJD", "FKP", "GBP", "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HTG", "HUF", "IDR", "ILS", "INR", "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD", "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MXV", "MYR", "MZN", "NAD", "NGN", "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD", "SCR", "SDG", "SEK", "SGD", "SHP", "SLE", "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP", "TRY", "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "USN", "UYI", "UYU", "UYW", "UZS", "VED", "VES", "VND", "VUV", "WST", "XAF", "XAG", "XAU", "XBA", "XBB", "XBC", "XBD", "XCD", "XDR", "XOF", "XPD", "XPF", "XPT", "XSU", "XTS", "XUA", "XXX", "YER", "ZAR", "ZMW", "ZWG", "ZWL"};
// ISO 3166-1 alpha-2 codes in alphabetical order. Matching as written keeps words such as in, it,
// is and no from counting as countries. This list is separate from the one used by the IBAN guard,
// which has XK where this one doesn't, so a change to one doesn't carry over to the other.
constexpr std::string_view kCountry[] = {"AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS", "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS", "ST", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI", "VN", "VU", "WF", "WS", "YE", "YT", "ZA", "ZM", "ZW"};
// Seven full names, then their seven three-letter forms. They are stored in lowercase, and the
// row's any_case lets Monday and MON match too. The short forms sat and sun are English words as
// well, so a pattern that needs a date should ask for more than this list.
constexpr std::string_view kWeekday[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "mon", "tue", "wed", "thu", "fri", "sat", "sun"};
// Twelve full names and twelve short forms. May is its own short form and is listed once, while
// September has two, sep and sept. As the row matches in any case, the verbs may and march match
// as well.
constexpr std::string_view kMonth[] = {"january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december", "jan", "feb", "mar", "apr", "jun", "jul", "aug", "sep", "sept", "oct", "nov", "dec"};
// The kelvin kind reaches these words through two rows: it names temperature_cue, whose text names
// temperature_word. Words such as helium, cryostat and plasma are here as context and are not
// units. Since the list matches in any case, a lone letter T added here would match t as well; the
// cue let names T itself.
constexpr std::string_view kTemperatureWord[] = {"temperature", "temperatures", "temp", "temps", "kelvin", "kelvins", "thermal", "thermally", "cryogenic", "cryogenics", "cryostat", "cooled", "cooling", "cools", "cool", "cold", "colder", "coldest", "heated", "heating", "heats", "heat", "hot", "hotter", "warm", "warmed", "warming", "boiling", "boils", "boil", "melting", "melts", "melt", "freezing", "freezes", "freeze", "frozen", "superconducting", "superconductor", "superconductivity", "celsius", "centigrade", "fahrenheit", "degrees", "degree", "thermometer", "thermostat", "ambient", "helium", "nitrogen", "blackbody", "isothermal", "annealed", "annealing", "chilled", "chiller", "refrigerated", "refrigerator", "oven", "furnace", "dewar", "plasma"};
// A bare K after a number has other readings, such as thousands, so the row ties it to
// temperature_cue. With that rule, 300 K near the word cooled is a temperature, while a K with no
// cue in the window isn't read as one.
constexpr std::string_view kKelvinUnits[] = {"K"};
// Serves both inch and meter through length_cue, so a word added here widens both kinds at once.
// The symbols in and m are left out: as an entry, in would turn the common preposition into a cue
// for lengths.
constexpr std::string_view kLengthWord[] = {"length", "lengths", "long", "longer", "longest", "wide", "wider", "width", "widths", "tall", "taller", "height", "heights", "high", "higher", "deep", "deeper", "depth", "depths", "distance", "distances", "diameter", "diameters", "radius", "radii", "thick", "thicker", "thickness", "span", "spans", "far", "farther", "further", "away", "meter", "meters", "metre", "metres", "kilometer", "kilometers", "kilometre", "kilometres", "centimeter", "centimeters", "centimetre", "centimetres", "millimeter", "millimeters", "millimetre", "millimetres", "inch", "inches", "foot", "feet", "yard", "yards", "mile", "miles", "altitude", "elevation", "wavelength", "wavelengths", "gap", "clearance", "spacing", "pitch", "circumference", "perimeter", "stroke", "bore"};
// The symbol is also an English preposition, as in 3 in 10, which makes the cue matter more here
// than for most units. The row requires a length cue within the context window.
constexpr std::string_view kInchUnits[] = {"in"};
// The letter m can also stand for minutes or millions. The row shares length_cue with inch, and
// its description asks for a space between number and symbol, as in 5 m.
constexpr std::string_view kMeterUnits[] = {"m"};
// Serves both second and hour through time_cue, which also accepts \R and a time quantity. Some
// entries, such as second, after and every, are frequent in ordinary prose, so this cue is met
// more easily than one built on technical terms.
constexpr std::string_view kTimeWord[] = {"time", "times", "timing", "second", "seconds", "minute", "minutes", "hour", "hours", "hourly", "day", "days", "duration", "durations", "elapsed", "latency", "latencies", "delay", "delays", "delayed", "timeout", "timeouts", "interval", "intervals", "period", "periods", "wait", "waits", "waited", "waiting", "took", "takes", "lasted", "lasts", "runtime", "uptime", "downtime", "sleep", "sleeps", "slept", "pause", "paused", "timer", "timers", "deadline", "expires", "expiry", "ttl", "rtt", "every", "within", "after", "before"};
// A kind of its own beside hour, with its own id, so a pattern can ask for seconds alone. Both
// kinds name the same cue, and a nearby word such as timeout admits either.
constexpr std::string_view kSecondUnits[] = {"s"};
// The row describes a number and h with a space between them, as in 8 h. The cue shows that the
// text is about time; the symbol alone decides between hours and seconds.
constexpr std::string_view kHourUnits[] = {"h"};
// Serves gram and tonne through mass_cue. A word may sit in several lists: load is also in the
// current, power and force lists, so near that word the symbols g, t, A, W and N all find their
// cue.
constexpr std::string_view kMassWord[] = {"mass", "masses", "weight", "weights", "weigh", "weighs", "weighed", "weighing", "heavy", "heavier", "heaviest", "gram", "grams", "kilogram", "kilograms", "kilo", "kilos", "tonne", "tonnes", "ton", "tons", "pound", "pounds", "ounce", "ounces", "load", "loads", "loaded", "payload", "payloads", "cargo", "freight", "dose", "dosage", "doses", "tare"};
// The letter g is also used for acceleration, as in 3 g, which is why the row names mass_cue.
// Words such as dose and weighs supply that cue near small amounts.
constexpr std::string_view kGramUnits[] = {"g"};
// The symbol is a lowercase t. Pounds, ounces and tons appear in the shared word list as context,
// so text in those units can still cue a mass given in tonnes.
constexpr std::string_view kTonneUnits[] = {"t"};
// The word current also means present, as in the current version, so it admits a bare A in text
// that has nothing to do with electricity. Several entries overlap with power, among them draw,
// rated and motor; near them both A and W are admitted.
constexpr std::string_view kCurrentWord[] = {"current", "currents", "amp", "amps", "ampere", "amperes", "amperage", "draw", "draws", "drawing", "drew", "fuse", "fuses", "breaker", "breakers", "circuit", "circuits", "rated", "rating", "ratings", "charging", "discharge", "discharging", "motor", "motors", "relay", "relays", "coil", "coils", "winding", "windings", "supply", "load"};
// A capital A is also the English article at the start of a sentence, so a number before it proves
// little. The row requires a current cue, and its description a space, as in 10 A.
constexpr std::string_view kAmpereUnits[] = {"A"};
// Entries are plain words to match: vin here has no connection with the token shape of that name,
// as row names and list words are looked up separately. The words output and charger are shared
// with power, potential and battery with energy, and supply with current.
constexpr std::string_view kVoltageWord[] = {"voltage", "voltages", "volt", "volts", "potential", "potentials", "supply", "supplies", "rail", "rails", "battery", "batteries", "charger", "chargers", "bias", "biased", "biasing", "regulator", "regulators", "transformer", "transformers", "mains", "output", "input", "pin", "pins", "gate", "drain", "source", "threshold", "breakdown", "ripple", "dropout", "vcc", "vdd", "vref", "vin", "vout", "emf", "dc", "ac"};
// V can also be a Roman numeral or a version mark. The row names voltage_cue, so 12 V near battery
// or rail is a voltage, and the symbol without such company isn't read as one.
constexpr std::string_view kVoltUnits[] = {"V"};
// Consumption, consumed and dissipated are in the energy list too, so they admit W and J alike;
// the symbol after the number then decides the kind. Larger units such as kilowatt and megawatt
// are present as cue words, while the kind itself has the bare symbol alone.
constexpr std::string_view kPowerWord[] = {"power", "powers", "watt", "watts", "wattage", "consumption", "consumes", "consuming", "consumed", "output", "outputs", "dissipation", "dissipates", "dissipated", "heater", "heaters", "bulb", "bulbs", "lamp", "lamps", "psu", "load", "loads", "rated", "rating", "generator", "generators", "turbine", "turbines", "solar", "panel", "panels", "inverter", "inverters", "amplifier", "amplifiers", "transmitter", "transmitters", "tdp", "draw", "draws", "charger", "chargers", "motor", "motors", "engine", "engines", "horsepower", "kilowatt", "kilowatts", "megawatt", "megawatts", "gigawatt", "gigawatts"};
// W can also mean west, as in 30 W in a coordinate. Near lamp or heater the row reads it as watts;
// a coordinate without a power cue in the window is left alone.
constexpr std::string_view kWattUnits[] = {"W"};
// Shares weight with the mass list and yield with the energy list. An overlap doesn't merge kinds:
// each one tests its own symbol and cue, so a nearby weight can admit g and N while the text after
// the number selects one.
constexpr std::string_view kForceWord[] = {"force", "forces", "newton", "newtons", "thrust", "tension", "tensions", "compression", "compressive", "tensile", "load", "loads", "loading", "pull", "pulls", "push", "pushes", "weight", "drag", "lift", "friction", "clamp", "clamping", "preload", "spring", "springs", "impact", "shear", "yield", "breaking", "strength"};
// N is also used for north and for a count, as in a sample size. The row therefore names
// force_cue, and its description asks for a number and N with a space between them.
constexpr std::string_view kNewtonUnits[] = {"N"};
// Serves joule and calorie through energy_cue, so the words span physics and food: photon and
// enthalpy stand beside meal and snack. Either group admits both kinds, and a joule figure on a
// food label is found through serving. The word heat is shared with the temperature list.
constexpr std::string_view kEnergyWord[] = {"energy", "energies", "joule", "joules", "calorie", "calories", "kilocalorie", "kilocalories", "heat", "work", "kinetic", "potential", "enthalpy", "dissipated", "consumed", "consumption", "burn", "burns", "burned", "burnt", "stored", "storage", "capacity", "battery", "batteries", "fuel", "diet", "dietary", "nutrition", "nutritional", "meal", "meals", "snack", "serving", "servings", "intake", "metabolism", "workout", "exercise", "photon", "photons", "bond", "ionization", "binding", "released", "absorbed", "absorption", "emission", "yield"};
// The symbol is the bare joule alone; kilojoules and the like would need entries or rows of their
// own. A nearby energy cue is required, as J may also be an initial.
constexpr std::string_view kJouleUnits[] = {"J"};
// The row's description puts no demand on spacing here, unlike those of the one-letter units in
// this group. The cue is shared with joule, and kilocalorie is among its words.
constexpr std::string_view kCalorieUnits[] = {"cal"};
// Serves liter and gallon through volume_cue. Names of liquids and vessels are included because
// volumes are often given without the word volume. Fuel and capacity are shared with the energy
// list, so they admit J and cal too.
constexpr std::string_view kVolumeWord[] = {"volume", "volumes", "liter", "liters", "litre", "litres", "milliliter", "milliliters", "millilitre", "millilitres", "gallon", "gallons", "quart", "quarts", "pint", "pints", "capacity", "capacities", "tank", "tanks", "fuel", "water", "milk", "oil", "juice", "beer", "wine", "liquid", "liquids", "fluid", "fluids", "container", "containers", "bottle", "bottles", "bucket", "buckets", "barrel", "barrels", "reservoir", "displacement", "displaces", "pour", "pours", "poured", "fill", "fills", "filled", "drink", "drinks", "drank"};
// Both the capital and the small letter are accepted symbols for the liter. They belong to one
// row, so they share one id, and a pattern that names the kind gets either spelling.
constexpr std::string_view kLiterUnits[] = {"L", "l"};
// The description fixes this as the US gallon, so the kind carries a size and not just a symbol;
// an imperial gallon would need a row of its own. The cue is shared with liter.
constexpr std::string_view kGallonUnits[] = {"gal"};
// The word bar is left out on purpose of the cue: listed here, it would let any mention of a
// counter or a metal rod count as a sign of pressure. The word regulator is shared with the
// voltage list.
constexpr std::string_view kPressureWord[] = {"pressure", "pressures", "pressurized", "pressurised", "pascal", "pascals", "psi", "tyre", "tyres", "tire", "tires", "boost", "hydraulic", "hydraulics", "pneumatic", "pneumatics", "atmosphere", "atmospheres", "atmospheric", "compressor", "compressors", "compressed", "pump", "pumps", "pumped", "vacuum", "manifold", "gauge", "gauges", "inflate", "inflated", "inflation", "regulator", "valve", "valves", "cylinder", "cylinders", "brake", "brakes", "espresso", "steam", "boiler", "boilers", "diving", "dive", "dives", "diver"};
// The symbol is a complete English word, so its row depends on pressure_cue: 2 bar near tyre or
// pump is a pressure. It is the last unit kind in the table and therefore has the highest id.
constexpr std::string_view kBarUnits[] = {"bar"};

// Order carries meaning. Shapes and unit kinds take ids from 128 in row order, while lets and word
// lists take none: iban is 128, git_sha is 148 despite the let before it, kelvin is 149 and bar is
// 164. A shape inserted midway shifts all later ids. A row must stand below the rows it uses,
// hence the repeated sequence of word list, cue let, unit kinds. The IP and HTTP status lets use
// no other row, so they can stand before the word lists.
const Entry kTable[] = {
    shape("iban", iban_guard, "[A-Z]{2}[0-9]{2}( ?[A-Z0-9]{4}){2,7}( ?[A-Z0-9]{1,4})?",
          "an IBAN, compact or in groups of four, with its country's length and the mod 97-10 check"),
    shape("isbn", isbn_guard, "(97[89][- ]?)?[0-9]{1,5}[- ]?[0-9]{1,7}[- ]?[0-9]{1,7}[- ]?[0-9Xx]",
          "an ISBN-10 (mod 11, X as ten) or ISBN-13 (978 or 979, EAN check), hyphens or spaces allowed"),
    shape("vin", vin_guard, "[A-HJ-NPR-Z0-9]{17}",
          "a vehicle identification number: seventeen characters without I, O or Q and the check digit ninth"),
    shape("isin", isin_guard, "[A-Z]{2}[A-Z0-9]{9}[0-9]",
          "an ISIN: a country code, nine alphanumerics and the Luhn check over the expanded letters"),
    shape("ean13", gs1_guard, "[0-9]{13}",
          "an EAN-13 with its GS1 check digit"),
    shape("upca", gs1_guard, "[0-9]{12}",
          "a UPC-A with its GS1 check digit"),
    shape("ean8", gs1_guard, "[0-9]{8}",
          "an EAN-8 with its GS1 check digit"),
    shape("imei", imei_guard, "[0-9]{2}-?[0-9]{6}-?[0-9]{6}-?[0-9]",
          "an IMEI: fifteen digits, hyphenated or not, with the Luhn check"),
    shape("ethaddr", ethereum_guard, "0x[0-9a-fA-F]{40}",
          "an Ethereum address: 0x and forty hex digits, EIP-55 case where the case is mixed"),
    shape("btcaddr", bitcoin_guard, "[13][a-km-zA-HJ-NP-Z1-9]{25,34}|(bc1|BC1)[a-zA-Z0-9]{11,87}",
          "a Bitcoin address: base58check for 1 and 3, bech32 or bech32m for bc1"),
    shape("awskey", nullptr, "(AKIA|ASIA)[A-Z0-9]{16}",
          "an AWS access key id: AKIA or ASIA and sixteen uppercase alphanumerics"),
    shape("github_token", github_token_guard, "gh[pousr]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59}",
          "a GitHub token: ghp_, gho_, ghu_, ghs_ or ghr_ and thirty-six alphanumerics whose last six carry the CRC-32 of the thirty before them, or github_pat_ and a fine-grained token"),
    shape("slack_token", nullptr, "xox[abprs]-[a-zA-Z0-9-]{10,72}",
          "a Slack token: xoxa-, xoxb-, xoxp-, xoxr- or xoxs- and its body"),
    shape("google_key", nullptr, "AIza[A-Za-z0-9_-]{35}",
          "a Google API key: AIza and thirty-five key characters"),
    shape("stripe_key", nullptr, "[spr]k_(live|test)_[A-Za-z0-9]{24,99}",
          "a Stripe key: sk_, pk_ or rk_, then live_ or test_, and its body"),
    shape("twilio_key", nullptr, "(AC|SK)[0-9a-f]{32}",
          "a Twilio account or key sid: AC or SK and thirty-two hex digits"),
    shape("cve", nullptr, "CVE-[0-9]{4}-[0-9]{4,7}",
          "a CVE id: CVE-, the year, and four or more digits"),
    shape("mime", nullptr, "(application|audio|font|image|message|model|multipart|text|video)/[a-zA-Z0-9][a-zA-Z0-9!#$&^_.+-]{0,126}",
          "a media type: one of the registered top-level types, a slash and a subtype"),
    shape("docker_image", nullptr, "([a-z0-9][a-z0-9._-]{0,62}/){1,3}[a-z0-9][a-z0-9._-]{0,127}(:[A-Za-z0-9_][A-Za-z0-9_.-]{0,127})?(@sha256:[0-9a-f]{64})?",
          "a container image reference with at least one path component, an optional tag and an optional sha256 digest"),
    shape("k8s_name", dns_label_guard, "[a-z0-9]{1,63}(-[a-z0-9]{1,63}){1,9}",
          "a Kubernetes resource name: lowercase DNS label segments joined by dashes, at most sixty-three characters"),
    let("private_key", R"p(\P+ "BEGIN" \W{0,3} "PRIVATE" "KEY" \P+ .*? \P+ "END" \W{0,3} "PRIVATE" "KEY" \P+)p",
        "a PEM private key block, from its BEGIN ... PRIVATE KEY line to its END ... PRIVATE KEY line"),
    shape("git_sha", nullptr, "[0-9a-f]{40}|[0-9a-f]{64}",
          "a full git object id: forty or sixty-four lowercase hex digits"),
    let("ip_private", R"p(\I{in:10.0.0.0/8} | \I{in:172.16.0.0/12} | \I{in:192.168.0.0/16} | \I{in:fc00::/7})p",
        "an address in a private range: 10/8, 172.16/12, 192.168/16 or fc00::/7"),
    let("ip_loopback", R"p(\I{in:127.0.0.0/8} | \I{in:0::1/128})p",
        "a loopback address: 127/8 or ::1"),
    let("ip_linklocal", R"p(\I{in:169.254.0.0/16} | \I{in:fe80::/10})p",
        "a link-local address: 169.254/16 or fe80::/10"),
    word_list("log_level", true, kLogLevel,
              "a log level word in any case: TRACE, DEBUG, INFO, NOTICE, WARN, WARNING, ERROR, ERR, CRIT, CRITICAL, FATAL, ALERT, EMERG, EMERGENCY, PANIC"),
    word_list("http_method", false, kHttpMethod,
              "an HTTP method as the standard spells it: GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH"),
    let("http_status", R"p(\N{100..599})p",
        "an HTTP status code, 100 to 599"),
    let("http_1xx", R"p(\N{100..199})p",
        "an informational status, 100 to 199"),
    let("http_2xx", R"p(\N{200..299})p",
        "a success status, 200 to 299"),
    let("http_3xx", R"p(\N{300..399})p",
        "a redirection status, 300 to 399"),
    let("http_4xx", R"p(\N{400..499})p",
        "a client error status, 400 to 499"),
    let("http_5xx", R"p(\N{500..599})p",
        "a server error status, 500 to 599"),
    word_list("currency", false, kCurrency,
              "an ISO 4217 currency code as written, USD or EUR"),
    word_list("country", false, kCountry,
              "an ISO 3166-1 alpha-2 country code as written, DE or US"),
    word_list("weekday", true, kWeekday,
              "a weekday name or its three-letter form, in any case"),
    word_list("month", true, kMonth,
              "a month name or its short form, in any case"),
    word_list("temperature_word", true, kTemperatureWord,
              "a word of temperature in any case: temperature, temp, kelvin, thermal, cryogenic, cooled, heated, boiling, freezing, celsius, fahrenheit, degrees and their kin"),
    let("temperature_cue", R"p(\{temperature_word} | "T" | \{quantity}{family:temperature})p",
        "a temperature word, the variable T, or a temperature quantity: what makes a bare K a kelvin"),
    unit_kind("kelvin", kKelvinUnits, "temperature_cue",
              "a temperature in kelvin, a number then K, read where a temperature cue lies within the context window"),
    word_list("length_word", true, kLengthWord,
              "a word of length in any case: length, wide, height, depth, distance, diameter, meter, inch, foot, mile and their kin"),
    let("length_cue", R"p(\{length_word} | \{quantity}{family:length})p",
        "a length word or a length quantity"),
    unit_kind("inch", kInchUnits, "length_cue",
              "a length in inches, a number then in, read where a length cue lies within the context window"),
    unit_kind("meter", kMeterUnits, "length_cue",
              "a length in meters, a number then m a space apart, read where a length cue lies within the context window"),
    word_list("time_word", true, kTimeWord,
              "a word of time in any case: time, seconds, minutes, hours, duration, elapsed, latency, delay, timeout, interval and their kin"),
    let("time_cue", R"p(\{time_word} | \R | \{quantity}{family:time})p",
        "a time word, a duration, or a time quantity"),
    unit_kind("second", kSecondUnits, "time_cue",
              "a time in seconds, a number then s a space apart, read where a time cue lies within the context window"),
    unit_kind("hour", kHourUnits, "time_cue",
              "a time in hours, a number then h a space apart, read where a time cue lies within the context window"),
    word_list("mass_word", true, kMassWord,
              "a word of mass in any case: mass, weight, weighs, heavy, gram, kilogram, tonne, pound, ounce, load, dose and their kin"),
    let("mass_cue", R"p(\{mass_word} | \{quantity}{family:mass})p",
        "a mass word or a mass quantity"),
    unit_kind("gram", kGramUnits, "mass_cue",
              "a mass in grams, a number then g a space apart, read where a mass cue lies within the context window"),
    unit_kind("tonne", kTonneUnits, "mass_cue",
              "a mass in tonnes, a number then t a space apart, read where a mass cue lies within the context window"),
    word_list("current_word", true, kCurrentWord,
              "a word of electric current in any case: current, amps, ampere, draw, fuse, breaker, circuit, rated and their kin"),
    let("current_cue", R"p(\{current_word} | \{quantity}{family:current})p",
        "a current word or a current quantity"),
    unit_kind("ampere", kAmpereUnits, "current_cue",
              "a current in amperes, a number then A a space apart, read where a current cue lies within the context window"),
    word_list("voltage_word", true, kVoltageWord,
              "a word of voltage in any case: voltage, volts, potential, supply, rail, battery, charger, bias, regulator and their kin"),
    let("voltage_cue", R"p(\{voltage_word} | \{quantity}{family:voltage})p",
        "a voltage word or a voltage quantity"),
    unit_kind("volt", kVoltUnits, "voltage_cue",
              "a voltage in volts, a number then V a space apart, read where a voltage cue lies within the context window"),
    word_list("power_word", true, kPowerWord,
              "a word of power in any case: power, watts, consumption, output, dissipation, heater, generator, motor, horsepower and their kin"),
    let("power_cue", R"p(\{power_word} | \{quantity}{family:power})p",
        "a power word or a power quantity"),
    unit_kind("watt", kWattUnits, "power_cue",
              "a power in watts, a number then W a space apart, read where a power cue lies within the context window"),
    word_list("force_word", true, kForceWord,
              "a word of force in any case: force, newtons, thrust, tension, compression, load, pull, drag, friction and their kin"),
    let("force_cue", R"p(\{force_word} | \{quantity}{family:force})p",
        "a force word or a force quantity"),
    unit_kind("newton", kNewtonUnits, "force_cue",
              "a force in newtons, a number then N a space apart, read where a force cue lies within the context window"),
    word_list("energy_word", true, kEnergyWord,
              "a word of energy in any case: energy, joules, calories, heat, work, kinetic, battery, fuel, diet, meal, photon and their kin"),
    let("energy_cue", R"p(\{energy_word} | \{quantity}{family:energy})p",
        "an energy word or an energy quantity"),
    unit_kind("joule", kJouleUnits, "energy_cue",
              "an energy in joules, a number then J a space apart, read where an energy cue lies within the context window"),
    unit_kind("calorie", kCalorieUnits, "energy_cue",
              "an energy in calories, a number then cal, read where an energy cue lies within the context window"),
    word_list("volume_word", true, kVolumeWord,
              "a word of volume in any case: volume, liters, gallons, capacity, tank, fuel, water, liquid, container, bottle and their kin"),
    let("volume_cue", R"p(\{volume_word} | \{quantity}{family:volume})p",
        "a volume word or a volume quantity"),
    unit_kind("liter", kLiterUnits, "volume_cue",
              "a volume in liters, a number then L or l a space apart, read where a volume cue lies within the context window"),
    unit_kind("gallon", kGallonUnits, "volume_cue",
              "a volume in US gallons, a number then gal, read where a volume cue lies within the context window"),
    word_list("pressure_word", true, kPressureWord,
              "a word of pressure in any case: pressure, pascal, psi, tire, boost, hydraulic, pneumatic, compressor, pump, vacuum, valve and their kin"),
    let("pressure_cue", R"p(\{pressure_word} | \{quantity}{family:pressure})p",
        "a pressure word or a pressure quantity"),
    unit_kind("bar", kBarUnits, "pressure_cue",
              "a pressure in bar, a number then bar, read where a pressure cue lies within the context window"),
};
// Adds up as 21 shapes, 16 unit kinds and 38 lets, the last figure including 17 word lists. The
// check catches a lost or extra row at compile time, but not a changed order, which would alter
// ids silently. A new row means updating this number and the ranges stated in the header.
static_assert(std::size(kTable) == 75);

}  // namespace

// Returns a view of the static array, so the span and pointers to its rows stay valid for the life
// of the program, and calling it again costs nothing. An index into the span is a row number, not
// an id: kelvin has id 149 but stands further down than the 21 shapes alone would suggest.
std::span<const Entry> table() { return kTable; }

}  // namespace vesk::library
