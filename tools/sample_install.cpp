/*
 * Generates a complete set of sample databases from a seed and writes it to a directory. For each
 * class, the catalogue's plans pass through MakeTopics, AssignKeywords and AddDatabaseFiles, which
 * turn random names and keyword links into index, keyword pair and data images; AddSource then
 * exports those images again as source text with a build record. The steps for one database share
 * a single Rng, so the order and number of draws are part of the result: an added or moved draw
 * changes everything after it in that database. Inconsistent tables abort the program through
 * Require, while failures to write are returned as text.
 */
#include "tools/sample_install.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <variant>

#include "indexpack/index_record.h"
#include "kaldrix/build_record.h"
#include "kaldrix/exporter.h"
#include "kaldrix/source.h"
#include "keywords/keyword_files.h"

namespace tools {
namespace {

using std::string_view;
using List = std::vector<string_view>;

// splitmix64: small, fast and fully defined, so every platform draws the
// same numbers.
class Rng {
 public:
  // Any seed will do, zero included, because Next adds its constant before mixing.
  explicit Rng(uint64_t seed) : state_(seed) {}
  // The state only steps by an odd constant, so it visits all 2^64 values before repeating; the
  // shifts and multiplications work on a copy and never feed back into it.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1. Pre: n > 0. The modulo bias is irrelevant here.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  template <typename T>
  void Shuffle(std::vector<T>& v) {
    // Fisher-Yates from the back: with three entries, v[2] is swapped with one of 0..2, then v[1]
    // with one of 0..1. A vector of n entries costs n - 1 draws, and an empty one or a single
    // entry none. std::shuffle would not do here, because the standard leaves open how it uses its
    // generator and the files could differ between platforms.
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[Below(i)]);
  }

 private:
  uint64_t state_;
};

// Aborts instead of returning an error, since what is checked this way comes from the tables and
// generators here and not from the user's input.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "sample installation: %s\n", what.c_str());
  std::abort();
}

// The message is built even when ok holds, so the expression passed for it must be valid in the
// good case too.
void Require(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

// 64-bit FNV-1a, used to give each database its own seed. Unlike std::hash its result is fixed, so
// it cannot vary between libraries. The loop variable is unsigned because a sign-extended byte of
// 0x80 or above would flip the upper bits of h.
uint64_t Fnv1a(string_view text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// Folds ASCII letters only and ignores the locale; bytes of 0x80 and above, as in some fixed
// names, pass through unchanged.
std::string Upper(string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Order of the names in an index: ASCII case folded, then the raw bytes.
bool NameLess(const std::string& a, const std::string& b) {
  // Without the second comparison, two names that differ only in case would count as equal and
  // std::sort could leave them in either order.
  const std::string la = Upper(a), lb = Upper(b);
  if (la != lb) return keywords::CompareKeywords(la, lb) < 0;
  return keywords::CompareKeywords(a, b) < 0;
}

// Serves as the comparator of the keyword sets through a function pointer. Each such set must be
// constructed with &KeywordLess, because one built by default would hold a null pointer and crash
// on its first comparison.
bool KeywordLess(const std::string& a, const std::string& b) {
  return keywords::CompareKeywords(a, b) < 0;
}

// How the topic names of one database are made: a pattern such as
// "{0} of {1}" filled with random entries of the lists. Entries of the
// keyword lists, upper-cased, are keywords of the topics they name.
struct Vocabulary {
  // A pattern's digit is an index into lists, which limits a vocabulary to ten of them.
  // keyword_lists runs parallel to lists and needs one entry for each.
  std::vector<List> lists;
  std::vector<bool> keyword_lists;
  // One entry is drawn with equal chance, so repeating a pattern makes it more frequent: "{0} {1}"
  // stands twice among the five for mage spells and names about two in five.
  List patterns;
  List fixed;  // names every sample of the database has
};

// This database's index begins with a 6-character name, so that it begins
// like a compressed file does (byte 0 is 6, with bytes 51..54 zero).
constexpr string_view kSixCharacterBase = "TOPICS";
// Also a fixed name of that database, which guarantees its presence; MakeTopics keeps other names
// from sorting before it. The four zero bytes follow from its place, since the first record's data
// starts at offset 0 of the .PAK.
constexpr string_view kSixCharacterFirst = "Ageing";

struct DatabasePlan {
  SampleDatabase db;
  Vocabulary vocabulary;
};

// ---- Vocabularies ---------------------------------------------------------

const List kMageElements = {"Acid",    "Arcane",  "Fire",  "Frost",  "Lightning", "Shadow", "Force",
                            "Storm",   "Mind",    "Stone", "Void",   "Star",      "Ember",  "Mist",
                            "Thunder", "Crystal", "Iron",  "Silver", "Wind",      "Ghost"};
const List kMageForms = {"Arrow", "Bolt",  "Ward", "Shield", "Wall",   "Sphere",
                         "Cloak", "Lance", "Veil", "Blade",  "Burst",  "Chain",
                         "Cone",  "Eye",   "Gate", "Grasp",  "Mantle", "Missile",
                         "Nova",  "Orb",   "Ray",  "Seal",   "Sigil",  "Touch",
                         "Web",   "Hand",  "Mask", "Door",   "Prison", "Servant"};
// Not flagged as a keyword list in the catalogue, so "Orvain's Fire Bolt" gives the keywords FIRE
// and BOLT but not ORVAIN.
const List kMageNames = {"Orvain", "Telmara", "Quistor", "Baldric", "Yssen", "Morrow"};

const List kClericForms = {"Aura",   "Blessing", "Circle", "Hymn", "Prayer", "Rite",   "Sign",
                           "Shield", "Touch",    "Ward",   "Word", "Chant",  "Litany", "Vigil"};
const List kClericVirtues = {"Healing",     "Light",   "Courage",   "Warding",
                             "Purity",      "Mercy",   "Wrath",     "Peace",
                             "Dawn",        "Penance", "Sanctuary", "Revelation",
                             "Restoration", "Renewal", "Silence",   "Judgement"};

const List kDruidNature = {"Thorn",   "Oak",  "Moss", "Root",  "Briar", "Willow",
                           "Beast",   "Hawk", "Wolf", "River", "Tide",  "Earth",
                           "Bramble", "Fern", "Ash",  "Moon",  "Sun",   "Rain"};
const List kDruidForms = {"Call", "Shape", "Growth",   "Snare", "Skin", "Wall",   "Bond", "Sense",
                          "Song", "Step",  "Blessing", "Curse", "Eye",  "Tongue", "Veil"};

const List kPsiFirst = {"Mind",   "Ego",    "Psychic", "Id",    "Thought",
                        "Mental", "Astral", "Kinetic", "Dream", "Inner"};
const List kPsiSecond = {"Blank", "Thrust", "Shield",   "Link", "Probe",  "Crush", "Barrier",
                         "Sight", "Leap",   "Fortress", "Echo", "Mirror", "Whip",  "Lance"};

const List kTopicSubjects = {"Ageing",        "Alignment",     "Armour Class", "Burning Oil",
                             "Climbing",      "Combat",        "Darkness",     "Death",
                             "Disease",       "Encumbrance",   "Experience",   "Falling",
                             "Followers",     "Hirelings",     "Initiative",   "Languages",
                             "Light Sources", "Morale",        "Movement",     "Poison",
                             "Reaction",      "Saving Throws", "Strongholds",  "Surprise",
                             "Swimming",      "Time",          "Travel",       "Treasure",
                             "Weather",       "Wilderness",    "Henchmen",     "Hunger and Thirst",
                             "Mounts",        "Research",      "Retainers",    "Spell Casting",
                             "Tracking",      "Traps",         "Vision",       "Healing"};
const List kTopicAspects = {"Basics",        "Examples", "Modifiers", "Optional Rules",
                            "Special Cases", "Tables",   "Variants"};

const List kRuleSubjects = {"Called Shots", "Critical Hits", "Fumbles",        "Mass Combat",
                            "Parrying",     "Weapon Speed",  "Two Weapons",    "Siege Engines",
                            "Naval Combat", "Aerial Combat", "Mounted Combat", "Unarmed Combat",
                            "Grappling",    "Overbearing",   "Missile Fire",   "Cover",
                            "Flanking",     "Charging",      "Retreat",        "Knockdown"};
const List kRuleAspects = {"Basics", "Modifiers", "Variant", "Examples", "Summary"};

const List kAbilities = {"Breath Weapon",    "Gaze Attack",   "Regeneration",  "Level Drain",
                         "Poison",           "Paralysis",     "Petrification", "Invisibility",
                         "Spell Resistance", "Shapechanging", "Telepathy",     "Darkvision",
                         "Fear Aura",        "Swallow Whole", "Web Spinning",  "Camouflage",
                         "Disease",          "Charm",         "Flight",        "Burrowing"};
const List kAbilityKinds = {"Lesser", "Greater", "Innate", "Ranged", "Touch", "Aura"};

const List kTableSubjects = {"Random Encounters",  "Treasure Types", "Gems",       "Jewellery",
                             "Wandering Monsters", "Weather",        "Hit Points", "Reaction Rolls",
                             "Morale Checks",      "Saving Throws",  "Prices",     "Hirelings"};
const List kTableKeys = {"Terrain", "Level", "Climate", "Size", "Value", "Season"};

const List kBeastMods = {"Giant",  "Cave",    "Hill",     "Dire",   "Swamp",  "Frost", "Fire",
                         "Lesser", "Greater", "Elder",    "Young",  "Shadow", "Dust",  "Sea",
                         "Forest", "Desert",  "Mountain", "Plague", "Ghost",  "Iron",  "Stone"};
const List kCommonBeasts = {"Ant",    "Bat",   "Bear",  "Beetle", "Boar",      "Centipede",
                            "Crab",   "Eagle", "Frog",  "Goblin", "Hobgoblin", "Kobold",
                            "Lizard", "Ogre",  "Orc",   "Rat",    "Scorpion",  "Snake",
                            "Spider", "Toad",  "Troll", "Wasp",   "Weasel",    "Wolf",
                            "Worm",   "Gnoll", "Harpy", "Leech"};
const List kWildMods = {
    "Giant",   "Cave",     "Dire",    "Swamp",         "Frost",    "Fire",       "Elder",
    "Young",   "Shadow",   "Sea",     "Forest",        "Desert",   "Mountain",   "Marsh",
    "Tundra",  "Jungle",   "Spotted", "Striped",       "Horned",   "Two-headed", "Winged",
    "Albino",  "Armoured", "Blind",   "Burrowing",     "Crested",  "Feral",      "Glowing",
    "Hooded",  "Howling",  "Lesser",  "Greater",       "Lurking",  "Spined",     "Storm",
    "Thunder", "Venomous", "Woolly",  "Sabre-toothed", "Razorback"};
const List kWildBeasts = {"Basilisk", "Chimera", "Cockatrice", "Griffon",   "Hydra",   "Manticore",
                          "Minotaur", "Wyvern",  "Gargoyle",   "Golem",     "Ape",     "Badger",
                          "Baboon",   "Buffalo", "Cat",        "Crocodile", "Elk",     "Falcon",
                          "Hyena",    "Jackal",  "Lion",       "Lynx",      "Mammoth", "Mastodon",
                          "Moth",     "Newt",    "Octopus",    "Otter",     "Panther", "Python",
                          "Ram",      "Raven",   "Shark",      "Sloth",     "Slug",    "Squid",
                          "Stag",     "Tick",    "Tiger",      "Tortoise",  "Vulture", "Wolverine",
                          "Yak",      "Beetle",  "Serpent",    "Lamprey",   "Heron",   "Owl",
                          "Hornet",   "Toad"};
const List kFiendMods = {"Bone",   "Blood",   "Grave",   "Pit",    "Crypt",  "Greater",
                         "Lesser", "Howling", "Rotting", "Shadow", "Plague", "Ash"};
const List kFiends = {"Demon",  "Devil",  "Imp",      "Ghost",    "Ghoul",   "Lich",
                      "Mummy",  "Shade",  "Skeleton", "Spectre",  "Vampire", "Wight",
                      "Wraith", "Zombie", "Banshee",  "Revenant", "Fiend",   "Hellhound"};
const List kDragonAges = {"Young", "Adult", "Old", "Ancient", "Wyrmling"};
const List kDragonKinds = {"Red",    "Blue",   "Green", "Black",  "White", "Brass",
                           "Bronze", "Copper", "Gold",  "Silver", "Amber", "Jade",
                           "Hill",   "Stone",  "Frost", "Fire",   "Cloud", "Storm"};
const List kDragons = {"Dragon", "Drake", "Wyrm", "Giant", "Titan", "Wyvern", "Serpent"};

const List kItems = {"Amulet", "Bracers", "Cloak",  "Boots", "Gauntlets", "Girdle",  "Helm",
                     "Ring",   "Rod",     "Staff",  "Wand",  "Brooch",    "Circlet", "Robe",
                     "Orb",    "Lantern", "Mirror", "Horn",  "Bag",       "Rope"};
const List kItemPowers = {"Warmth",          "Protection",    "Feather Falling", "Invisibility",
                          "Strength",        "Swimming",      "Climbing",        "Levitation",
                          "Fire Resistance", "Shielding",     "Seeing",          "Speed",
                          "Stealth",         "Water Walking", "the Stars",       "Command",
                          "Wonder",          "Binding",       "Flight",          "Comprehension"};
const List kRelics = {"Crown",  "Sceptre", "Chalice", "Codex", "Eye", "Hand",
                      "Throne", "Tome",    "Mask",    "Spear", "Orb", "Seal"};
const List kRelicOwners = {"Vantor", "Ysolde", "Kaerith", "Morvane", "Oldrun", "Saphir", "Tessaly"};
const List kRelicAdjectives = {"Black", "Broken", "Burning", "Silent", "Weeping", "Iron"};
const List kPotionKinds = {"Potion", "Scroll", "Elixir", "Oil", "Philter"};
const List kPotionEffects = {"Healing",      "Giant Strength", "Heroism",    "Flying",
                             "Gaseous Form", "Invisibility",   "Levitation", "Fire Breath",
                             "Clairvoyance", "Diminution",     "Growth",     "Sweetwater",
                             "Longevity",    "Vitality",       "Warding",    "Sleep",
                             "Slipperiness", "Fear",           "Speed",      "Water Breathing"};
const List kWeaponMaterials = {"Silvered", "Adamant", "Cold Iron", "Starmetal", "Bronze", "Bone"};
const List kWeapons = {"Axe",     "Battleaxe",   "Dagger",       "Flail",   "Halberd",
                       "Hammer",  "Javelin",     "Lance",        "Longbow", "Longsword",
                       "Mace",    "Morningstar", "Shortsword",   "Sling",   "Spear",
                       "Trident", "Chain Mail",  "Plate Armour", "Shield",  "Scale Mail"};
const List kWeaponPowers = {"+1",           "+2",           "+3",       "of Wounding",
                            "of Sharpness", "of Returning", "of Speed", "of Warning"};

// Keywords of each class beside those that the names give.
const List kSpellKeywords = {
    "ABJURATION",   "AIR",           "ALTERATION",     "ANIMAL",        "ANTIMAGIC",
    "AREA EFFECT",  "AUGURY",        "BANISHMENT",     "BINDING",       "BLINDNESS",
    "CHARM",        "CLAIRVOYANCE",  "COLD",           "COMBAT",        "COMMUNICATION",
    "COMPULSION",   "CONJURATION",   "CREATION",       "DARKNESS",      "DEATH",
    "DEFENSE",      "DETECTION",     "DIMENSION",      "DIVINATION",    "DOMINATION",
    "ELECTRICITY",  "ELEMENTAL",     "ENCHANTMENT",    "ENERGY",        "EVOCATION",
    "FEAR",         "FLIGHT",        "HOLY",           "ILLUSION",      "IMMUNITY",
    "INVISIBILITY", "KNOWLEDGE",     "MIND-AFFECTING", "MOVEMENT",      "NECROMANCY",
    "PARALYSIS",    "PLANT",         "POISON",         "POLYMORPH",     "PROTECTION",
    "REVERSIBLE",   "SCRYING",       "SLEEP",          "SONIC",         "SUMMONING",
    "TELEPATHY",    "TELEPORTATION", "TIME",           "TRANSMUTATION", "UNDEAD",
    "WATER",        "WEATHER",       "1ST LEVEL",      "2ND LEVEL",     "3RD LEVEL",
    "4TH LEVEL",    "5TH LEVEL",     "6TH LEVEL",      "7TH LEVEL",     "CANTRIP",
    "RITUAL",       "SAVE NEGATES",  "SAVE FOR HALF",  "CONCENTRATION", "PERMANENT",
    "INSTANTANEOUS"};
// Keywords are written in upper case because they are matched byte for byte with the results of
// Upper. A word may also occur in a name list, as COMBAT and DARKNESS do here; ClassPool's set
// then keeps it once.
const List kTopicKeywords = {"ADVENTURING", "CHARACTER", "CAMPAIGN",   "DUNGEON",  "EQUIPMENT",
                             "GAME MASTER", "MONEY",     "NPC",        "OPTIONAL", "PLAYER",
                             "RULE",        "TABLE",     "TIME SCALE", "URBAN",    "VARIANT",
                             "COMBAT",      "MAGIC",     "SURVIVAL",   "SOCIAL",   "DAMAGE",
                             "MISSILE",     "MELEE",     "CHASE",      "TERRAIN",  "WATER",
                             "DARKNESS",    "SIEGE",     "ARMOUR",     "WEAPONS",  "MOUNTED"};
const List kSpecialKeywords = {"ATTACK",     "DEFENSE", "MAGICAL",  "NATURAL", "PASSIVE",
                               "ACTIVE",     "SAVE",    "DURATION", "RANGE",   "DAMAGE",
                               "TABLE",      "RANDOM",  "DICE",     "TERRAIN", "CLIMATE",
                               "ENCOUNTERS", "LOOT",    "VALUE",    "LEVEL",   "SIZE",
                               "SEASON",     "UNDEAD",  "DRAGON",   "GIANT",   "INSECT"};
const List kMonsterKeywords = {"AQUATIC",     "ARCTIC",       "BREATH WEAPON", "BURROWING",
                               "CARNIVORE",   "CONSTRUCT",    "DRAGON",        "ELEMENTAL",
                               "EXTRAPLANAR", "FLYING",       "GIANT",         "HUMANOID",
                               "INSECT",      "INTELLIGENT",  "LYCANTHROPE",   "MAGIC RESISTANT",
                               "NOCTURNAL",   "PACK",         "POISONOUS",     "REGENERATION",
                               "REPTILE",     "SHAPECHANGER", "SUBTERRANEAN",  "UNDEAD",
                               "VENOMOUS",    "LAIR",         "SOLITARY",      "HERD",
                               "SWARM",       "TREASURE",     "LAWFUL",        "CHAOTIC",
                               "NEUTRAL",     "EVIL",         "GOOD",          "ANIMAL",
                               "BEAST",       "MONSTROSITY",  "PLANT",         "OOZE",
                               "FIEND",       "CELESTIAL",    "FEY",           "SPELLCASTER",
                               "PARALYSIS",   "LEVEL DRAIN",  "PETRIFICATION", "FEAR",
                               "DISEASE",     "CHARM",        "INVISIBLE",     "DARKVISION",
                               "TELEPATHIC",  "AMPHIBIOUS",   "DESERT",        "FOREST",
                               "MOUNTAIN",    "SWAMP",        "JUNGLE",        "TUNDRA",
                               "HILLS",       "PLAINS",       "CAVERNS",       "RUINS",
                               "URBAN",       "OCEAN",        "RIVER",         "COLD",
                               "FIRE",        "ACID",         "LIGHTNING",     "SONIC",
                               "TINY",        "SMALL",        "MEDIUM",        "LARGE",
                               "HUGE",        "GARGANTUAN",   "HERBIVORE",     "OMNIVORE",
                               "SCAVENGER",   "AMBUSH",       "MOUNT",         "SLOW"};
const List kItemKeywords = {
    "ARMOUR",     "ARTIFACT",      "CHARGES",    "CURSED",      "CONSUMABLE", "CONTAINER",
    "JEWELLERY",  "CLOTHING",      "WEAPON",     "MISSILE",     "MELEE",      "INTELLIGENT",
    "UNIQUE",     "RARE",          "COMMON",     "MINOR",       "MAJOR",      "ATTUNEMENT",
    "ABJURATION", "CONJURATION",   "DIVINATION", "ENCHANTMENT", "EVOCATION",  "ILLUSION",
    "NECROMANCY", "TRANSMUTATION", "HOLY",       "UNHOLY",      "FIRE",       "COLD",
    "ACID",       "LIGHTNING",     "POISON",     "HEALING",     "MOVEMENT",   "DEFENSE",
    "DETECTION",  "COMMUNICATION", "UTILITY",    "WONDROUS",    "DRINK",      "READ",
    "WEAR",       "WIELD",         "THROWN",     "TWO-HANDED",  "SHIELD",     "ENCHANTED"};

// The sample's databases, in ZARN.INI order. BESTIARY is the large one
// (1,000 records, 62,000 bytes).
const std::vector<DatabasePlan>& Catalogue() {
  // The values of db are positional: class number, database number, title, short code, stem, base
  // name, number of topics, number of keywords. The lists are copied in on the first call, so that
  // call must not come from the static initialiser of another source file, where they could still
  // be empty. A literal with a hex escape is split when a letter from a to f follows, because the
  // escape would otherwise take that letter as a further digit.
  static const std::vector<DatabasePlan> catalogue = {
      {{1, 1, "Mage Spells", "MAGE", "MUSER", "MUSER", 120, 72},
       {{kMageElements, kMageForms, kMageNames},
        {true, true, false},
        {"{0} {1}", "{0} {1}", "Lesser {0} {1}", "Greater {0} {1}", "{2}'s {0} {1}"},
        {}}},
      {{1, 2, "Cleric Spells", "CLRC", "CLERIC", "CLERIC", 85, 56},
       {{kClericForms, kClericVirtues},
        {true, true},
        {"{0} of {1}", "{0} of {1}", "Greater {0} of {1}"},
        {"S\x82"
         "ance",
         "Remove Curse", "Raise Dead"}}},
      {{1, 3, "Druid Spells", "DRUI", "DRUID", "DRUID", 60, 44},
       {{kDruidNature, kDruidForms}, {true, true}, {"{0} {1}", "{1} of the {0}"}, {}}},
      {{1, 4, "Psionic Powers", "PSIO", "PSIONIC", "PSIONIC", 40, 32},
       {{kPsiFirst, kPsiSecond}, {true, true}, {"{0} {1}"}, {}}},

      {{2, 0, "General Topics", "", "topics", "TOPICS", 70, 48},
       {{kTopicSubjects, kTopicAspects}, {true, false}, {"{0}", "{0}: {1}"}, {kSixCharacterFirst}}},
      {{2, 0, "Optional Rules", "", "RULES", "RULES", 45, 36},
       {{kRuleSubjects, kRuleAspects}, {true, false}, {"{0}", "{0}, {1}"}, {}}},

      {{3, 0, "Special Abilities", "", "SPECIAL", "SPECIAL", 55, 40},
       {{kAbilities, kAbilityKinds}, {true, false}, {"{0}", "{0}, {1}"}, {}}},
      {{3, 0, "Tables and Charts", "", "TABLES", "TABLES", 30, 30},
       {{kTableSubjects, kTableKeys},
        {true, true},
        {"{0} Table", "{0} by {1}"},
        {"Treasure Types by Monster Size, Lair and Alignment"}}},

      {{4, 1, "Common Monsters", "", "MM", "MM", 150, 100},
       {{kBeastMods, kCommonBeasts}, {false, true}, {"{1}", "{0} {1}", "{0} {1}"}, {}}},
      {{4, 2, "Bestiary of the Wilds", "", "BESTIARY", "BESTIARY", 1000, 160},
       {{kWildMods, kWildBeasts},
        {false, true},
        {"{1}", "{0} {1}", "{0} {1}", "{0} {1}", "{1}, {0}"},
        {"B\x88te Noire"}}},
      {{4, 3, "Fiends and Undead", "", "FIENDS", "FIENDS", 64, 50},
       {{kFiendMods, kFiends}, {false, true}, {"{1}", "{0} {1}", "{0} {1}"}, {}}},
      {{4, 4, "Dragons and Giants", "", "DRAGONS", "DRAGONS", 48, 40},
       {{kDragonAges, kDragonKinds, kDragons},
        {false, false, true},
        {"{1} {2}", "{0} {1} {2}"},
        {}}},

      {{5, 1, "Magic Items", "", "ITEMS", "ITEMS", 140, 90},
       {{kItems, kItemPowers},
        {true, true},
        {"{0} of {1}", "{0} of {1}", "Greater {0} of {1}"},
        {"Mirror of D\x82j\x85 Vu"}}},
      {{5, 2, "Artifacts and Relics", "", "RELICS", "RELICS", 36, 34},
       {{kRelics, kRelicOwners, kRelicAdjectives},
        {true, false, false},
        {"The {0} of {1}", "The {2} {0} of {1}", "{1}'s {0}"},
        {}}},
      {{5, 3, "Potions and Scrolls", "", "POTIONS", "POTIONS", 70, 44},
       {{kPotionKinds, kPotionEffects}, {true, true}, {"{0} of {1}"}, {}}},
      {{5, 4, "Arms and Armour", "", "WEAPONS", "WEAPONS", 80, 56},
       {{kWeaponMaterials, kWeapons, kWeaponPowers},
        {false, true, false},
        {"{1} {2}", "{0} {1}", "{0} {1} {2}"},
        {}}},
  };
  return catalogue;
}

// class_number must be 1 to 5; it is used as an index without a check. The order of the array is
// the order of the class numbers.
const List& ClassKeywords(int class_number) {
  static const List* const lists[] = {&kSpellKeywords, &kTopicKeywords, &kSpecialKeywords,
                                      &kMonsterKeywords, &kItemKeywords};
  return *lists[class_number - 1];
}

// A class is merged exactly when it has a merged base name; BuildSampleInstallation applies the
// merge limits to such classes only.
bool IsMergedClass(int class_number) { return !keywords::MergedBaseName(class_number).empty(); }

// ---- Topics ---------------------------------------------------------------

struct Topic {
  std::string name;
  std::set<std::string> named_keywords;  // from the keyword lists used in the name
  // Unique within the database, from 0 to the number of topics - 1, but shuffled, so it says
  // nothing about the topic's place in the index.
  uint16_t number = 0;
  uint8_t tag = 0;
  bool without_keywords = false;
  // Valid only together with the vector that AssignKeywords returns, as the indexes count
  // positions after its sort.
  std::set<size_t> keywords;  // indexes into the database's sorted keywords
};

// Fills pattern with random list entries; the keyword entries used go to
// named_keywords.
Topic MakeName(const Vocabulary& v, Rng& rng) {
  Topic topic;
  const string_view pattern = v.patterns[rng.Below(v.patterns.size())];
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A placeholder is exactly three characters: brace, digit, brace. Skipping two here and one in
    // the loop header moves past it. The digit is not checked against the number of lists, so a
    // pattern must name only lists its vocabulary has.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      const size_t list = static_cast<size_t>(pattern[i + 1] - '0');
      const string_view entry = v.lists[list][rng.Below(v.lists[list].size())];
      topic.name += entry;
      // For "{0} of {1}" filled with Aura and Light, the name becomes "Aura of Light" and the set
      // receives AURA and LIGHT. Entries of unflagged lists go into the name alone.
      if (v.keyword_lists[list]) topic.named_keywords.insert(Upper(entry));
      i += 2;
    } else {
      topic.name += pattern[i];
    }
  }
  return topic;
}

// The database's topics in index order, with names unique within the class.
std::vector<Topic> MakeTopics(const DatabasePlan& plan, Rng& rng, std::set<std::string>& taken) {
  const Vocabulary& v = plan.vocabulary;
  // Empty for every database but the one that has to begin with the six-character name, which
  // switches off the two checks on it below.
  const std::string first =
      plan.db.base == kSixCharacterBase ? std::string(kSixCharacterFirst) : "";
  std::vector<Topic> topics;
  for (string_view name : v.fixed) {
    // Fixed names are reserved before any random one is drawn, so a draw cannot take them. A clash
    // with a name from an earlier database of the class aborts.
    Require(taken.insert(Upper(name)).second, "fixed name repeated: " + std::string(name));
    Topic topic;
    topic.name = name;
    topics.push_back(std::move(topic));
  }
  // Accepted and rejected draws both count as attempts. The limit ends the search when a
  // vocabulary is too small for its plan; psionic powers, for example, can form 10 x 14 = 140
  // names for the 40 wanted.
  for (size_t attempts = 0; topics.size() < plan.db.topics; ++attempts) {
    Require(attempts < 200000, "too few names for " + plan.db.base);
    Topic topic = MakeName(v, rng);
    // Names that are too long are dropped and not cut. This check and the next must come before
    // the insertion into taken, otherwise a rejected name would stay reserved for the rest of the
    // class.
    if (topic.name.size() > indexrec::kTopicNameLength) continue;
    if (!first.empty() && NameLess(topic.name, first)) continue;
    // The insertion is test and reservation in one. It works on the folded name, so two topics of
    // a class never differ in case alone.
    if (!taken.insert(Upper(topic.name)).second) continue;
    topics.push_back(std::move(topic));
  }
  // From here on a topic's position is its place in the index. AssignKeywords and AddDatabaseFiles
  // both rely on this order and must not change it.
  std::sort(topics.begin(), topics.end(),
            [](const Topic& a, const Topic& b) { return NameLess(a.name, b.name); });
  if (!first.empty()) Require(topics.front().name == first, "first name of " + plan.db.base);

  std::vector<uint16_t> numbers(topics.size());
  for (size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<uint16_t>(i);
  // Shuffling the sequence 0..n-1 keeps the numbers unique while separating them from the index
  // order.
  rng.Shuffle(numbers);
  for (size_t i = 0; i < topics.size(); ++i) {
    topics[i].number = numbers[i];
    // The tag is 0 to 15. The draw after it is skipped for the first three topics, so they use one
    // random number each and the later ones two.
    topics[i].tag = static_cast<uint8_t>(rng.Below(16));
    // A few topics have no keyword at all, never among the first three.
    topics[i].without_keywords = i >= 3 && rng.Below(30) == 0;
  }
  return topics;
}

// Every keyword the databases of one class can have.
std::set<std::string, decltype(&KeywordLess)> ClassPool(int class_number) {
  // An upper bound on the distinct keywords of the class, known before any topic exists; this is
  // what lets BuildSampleInstallation check the merge limit first. A word shared by several lists
  // or databases counts once.
  std::set<std::string, decltype(&KeywordLess)> pool(&KeywordLess);
  for (string_view k : ClassKeywords(class_number)) pool.insert(std::string(k));
  for (const DatabasePlan& plan : Catalogue()) {
    if (plan.db.class_number != class_number) continue;
    const Vocabulary& v = plan.vocabulary;
    for (size_t l = 0; l < v.lists.size(); ++l) {
      if (!v.keyword_lists[l]) continue;
      for (string_view entry : v.lists[l]) pool.insert(Upper(entry));
    }
  }
  return pool;
}

// Chooses the database's keywords (those its names give first, then others of
// the class) and links them to topics: each topic gets the keywords its name
// gives and a few more at random; every keyword gets at least one topic.
std::vector<std::string> AssignKeywords(const DatabasePlan& plan,
                                        const std::set<std::string, decltype(&KeywordLess)>& pool,
                                        std::vector<Topic>& topics, Rng& rng) {
  std::set<std::string, decltype(&KeywordLess)> named(&KeywordLess);
  for (const Topic& t : topics) named.insert(t.named_keywords.begin(), t.named_keywords.end());
  std::vector<std::string> chosen(named.begin(), named.end());
  // Shuffled before the cut, so that a surplus is dropped at random and not from the end of the
  // alphabet. A word dropped here is missing from index below and is then not linked to the topics
  // whose names contain it.
  rng.Shuffle(chosen);
  const size_t target = plan.db.keywords;
  if (chosen.size() > target) chosen.resize(target);
  // Fill up with the class's general keywords first, then with words that
  // name topics of the class's other databases.
  std::vector<std::string> others, general;
  for (const std::string& k : pool) {
    // The pool is walked in sorted order, so both lists are the same on every run before they are
    // shuffled.
    if (named.count(k)) continue;
    const List& list = ClassKeywords(plan.db.class_number);
    (std::find(list.begin(), list.end(), k) != list.end() ? general : others).push_back(k);
  }
  rng.Shuffle(general);
  rng.Shuffle(others);
  // General words go first and the rest serve as a reserve. The bestiary wants 160 keywords; its
  // names give at most 50 and the general list has 84, so at least 26 come from the reserve.
  others.insert(others.begin(), general.begin(), general.end());
  for (size_t i = 0; chosen.size() < target; ++i) {
    Require(i < others.size(), "too few keywords for " + plan.db.base);
    chosen.push_back(others[i]);
  }
  // Has to precede the numbering below: a keyword's index is its position in this order, in the
  // topics as well as in the pair built from them.
  std::sort(chosen.begin(), chosen.end(), KeywordLess);

  std::map<std::string, size_t> index;
  for (size_t i = 0; i < chosen.size(); ++i) index[chosen[i]] = i;

  // Extra keywords per topic: 0 to 5, mostly 1 to 3.
  static constexpr size_t kExtraWeights[] = {10, 25, 30, 20, 10, 5};
  for (size_t i = 0; i < topics.size(); ++i) {
    Topic& t = topics[i];
    if (t.without_keywords) continue;
    for (const std::string& k : t.named_keywords) {
      if (auto it = index.find(k); it != index.end()) t.keywords.insert(it->second);
    }
    size_t extra = 0;
    // Picks an index by weight. The weights add up to 100 and the roll is at most 99, so the loop
    // stops inside the array. A roll of 40 loses 10, then 25, and the remaining 5 is below 30,
    // which gives two extra keywords.
    for (size_t roll = rng.Below(100); roll >= kExtraWeights[extra]; ++extra) {
      roll -= kExtraWeights[extra];
    }
    // The second topic of a large database has a list longer than a screen.
    if (i == 1 && topics.size() >= 100) extra = 26 + rng.Below(5);
    // The loop below repeats draws that hit a keyword already present, so the target must not
    // exceed the number of keywords there are; without the minimum it might never end.
    const size_t wanted = std::min(chosen.size(), t.keywords.size() + extra);
    while (t.keywords.size() < wanted) t.keywords.insert(rng.Below(chosen.size()));
  }
  // Every keyword needs a topic.
  std::vector<bool> used(chosen.size());
  for (const Topic& t : topics) {
    for (size_t k : t.keywords) used[k] = true;
  }
  // Runs after all random links are made and fills only the gaps. The endless loop does end,
  // because the first three topics are never without keywords and one of them is drawn sooner or
  // later.
  for (size_t k = 0; k < chosen.size(); ++k) {
    if (used[k]) continue;
    for (;;) {
      Topic& t = topics[rng.Below(topics.size())];
      if (t.without_keywords) continue;
      t.keywords.insert(k);
      break;
    }
  }
  return chosen;
}

keywords::FrequencyCode RandomFrequency(Rng& rng) {
  // The thresholds add up: 45 in 100 are common, 25 uncommon, 18 rare and the remaining 12 very
  // rare.
  const size_t roll = rng.Below(100);
  if (roll < 45) return keywords::FrequencyCode::kCommon;
  if (roll < 70) return keywords::FrequencyCode::kUncommon;
  if (roll < 88) return keywords::FrequencyCode::kRare;
  return keywords::FrequencyCode::kVeryRare;
}

void PutU32(uint8_t* p, uint32_t value) {
  // Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// ---- Files ----------------------------------------------------------------

std::vector<uint8_t> Bytes(string_view text) { return {text.begin(), text.end()}; }

std::string ZarnIni() {
  static const char* const kHeaders[] = {"[SPELLS]", "[TOPICS]", "[SPECIALS]", "[MONSTERS]",
                                         "[MITEMS]"};
  std::string text;
  // Every line ends in CR LF, which is why the file has to be written in binary mode later on.
  auto line = [&text](const std::string& s) { text += s + "\r\n"; };
  line("; Installation file of the sample databases");
  for (int c = 1; c <= 5; ++c) {
    line(kHeaders[c - 1]);
    // Goes through all databases once for each class, so a section lists its own in catalogue
    // order. kHeaders must stay in the order of the class numbers.
    for (const SampleDatabase& db : SampleDatabases()) {
      if (db.class_number != c) continue;
      const std::string index = db.base + ".IDX";
      const std::string number = std::to_string(db.db_number);
      if (c == 1) {
        // The layout depends on the class. Class 1 has all five fields, as in "1|Mage
        // Spells|MAGE|MUSER|MUSER.IDX"; classes 4 and 5 leave out the short code, as in "1|Common
        // Monsters|MM|MM.IDX"; the others leave out the number as well, as in "General
        // Topics|topics|TOPICS.IDX".
        line(number + "|" + db.title + "|" + db.short_code + "|" + db.stem + "|" + index);
      } else if (c == 4 || c == 5) {
        line(number + "|" + db.title + "|" + db.stem + "|" + index);
      } else {
        line(db.title + "|" + db.stem + "|" + index);
      }
    }
    line("");
  }
  line("[BACKKEY]");
  line("196");
  line("");
  line("[PRINTER]");
  line("LINEPRINTER");
  line("");
  line("[PRINTERPORT]");
  line("LPT1");
  line("");
  line("[EXTERNALS]");
  line("Viewer|C:\\TOOLS\\VIEW.EXE");
  line("Archiver|C:\\TOOLS\\PACK.EXE");
  line("");
  return text;
}

// Adds the source of the database whose four files were added last, as
// kaldrix exports it, and the record of it as built.
void AddSource(const SampleDatabase& db, std::vector<SampleFile>& files) {
  // The count is taken before anything is added, so n - 4 to n - 1 keep meaning .IDX, .KDX, .KDT
  // and .PAK after the source has been appended. The caller must have pushed exactly these four
  // last, in that order.
  const size_t n = files.size();
  kaldrix::DatabaseFiles database{files[n - 4].bytes, files[n - 3].bytes, files[n - 2].bytes,
                                  files[n - 1].bytes};
  auto exported = kaldrix::ExportDatabase(database, db.db_number);
  Require(std::holds_alternative<kaldrix::Source>(exported), db.base + " cannot be exported");
  const std::string text =
      kaldrix::WriteSource(std::get<kaldrix::Source>(exported), db.base + ": " + db.title);
  // Kept in a variable and copied into files, because the build record needs the hash of exactly
  // these bytes.
  const std::vector<uint8_t> source = Bytes(text);
  files.push_back({kaldrix::SourceName(db.base + "."), source});
  files.push_back(
      {kaldrix::RecordName(db.base + "."),
       Bytes(kaldrix::RecordText(kaldrix::SourceHash(source),
                                 kaldrix::PairHash(files[n - 3].bytes, files[n - 2].bytes)))});
}

// Adds the .IDX, .KDX, .KDT and .PAK of one database; returns the number of
// references.
size_t AddDatabaseFiles(const DatabasePlan& plan, std::vector<Topic>& topics,
                        const std::vector<std::string>& names, Rng& rng,
                        std::vector<SampleFile>& files) {
  const SampleDatabase& db = plan.db;

  // The references of each keyword's run come in index order.
  std::vector<keywords::KeywordEntry> entries;
  for (size_t k = 0; k < names.size(); ++k) {
    keywords::KeywordEntry& entry = entries.emplace_back();
    entry.keyword = names[k];
    // Topics are visited in index order, which puts the references of a run in that order too.
    // Each reference draws a frequency, so swapping the two loops would change every random value
    // that follows.
    for (const Topic& t : topics) {
      if (!t.keywords.count(k)) continue;
      entry.refs.push_back({keywords::MakeTopicKey(db.db_number, t.number),
                            keywords::MakeReferenceInfo(0, t.tag, RandomFrequency(rng))});
    }
  }
  keywords::PairImages pair = keywords::BuildPair(entries);
  // Worked out while the image is still here; pair.kdt is moved into files further down.
  const size_t reference_count = pair.kdt.size() / keywords::kKeywordReferenceSize;
  // Checks the freshly built pair before use. The message tests for emptiness again because it is
  // evaluated even when there is no problem, and problems[0] would then not exist.
  const std::vector<std::string> problems = keywords::CheckKeywordFiles(pair.kdx, pair.kdt);
  Require(problems.empty(), db.base + " keyword pair: " + (problems.empty() ? "" : problems[0]));

  // The index: one record buffer reused from topic to topic, as an editor
  // would, so bytes of a longer earlier name stay after a shorter one.
  indexrec::IndexRecord record;
  // Must not be longer than the name field, as it is copied without a limit. The dots fill the
  // whole field first, so what stands behind a short first name is defined as well.
  const string_view leftover = "Untitled entry, removed before this release";
  std::fill_n(record.raw().begin() + 1, indexrec::kTopicNameLength, uint8_t{'.'});
  std::copy(leftover.begin(), leftover.end(), record.raw().begin() + 1);
  std::vector<indexrec::IndexRecord> records;
  std::vector<uint8_t> pak;
  for (const Topic& t : topics) {
    // Between 16 and 239 bytes, so no topic is without data.
    const uint32_t length = static_cast<uint32_t>(16 + rng.Below(224));
    record.SetTopicName(t.name);
    // The size of the data so far is the offset of this topic's data: 0 for the first, then the
    // sum of the lengths before it. It has to be read before the block is appended below.
    PutU32(record.raw().data() + 51, static_cast<uint32_t>(pak.size()));
    PutU32(record.raw().data() + 55, length);
    record.SetTopicNumber(t.number);
    const size_t flag_roll = rng.Below(20);
    // Out of 20 rolls, 12 give 0, five give 1, two give 2 and one gives 0x80.
    record.raw()[61] = flag_roll < 12 ? 0 : flag_roll < 17 ? 1 : flag_roll < 19 ? 2 : 0x80;
    // Stores a copy, so that reusing the buffer for the next topic leaves this record alone.
    records.push_back(record);
    // The topic's data: its name, then filler.
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng.Next());
    // Overwrites the start of the filler, cut to the block's length, since a name can be longer
    // than a block of 16 bytes. No length byte is written before it.
    std::copy_n(t.name.begin(), std::min<size_t>(t.name.size(), length), data.begin());
    pak.insert(pak.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> idx = indexrec::SerializeIndex(records);
  // The large database sets the scale: 1,000 records of 62 bytes make 62,000.
  Require(idx.size() <= indexrec::kMaxPlainIndexSize, db.base + ".IDX too large");

  // AddSource finds these four by their position at the end of files, so their order is fixed and
  // nothing may be pushed between them and the call.
  files.push_back({db.base + ".IDX", std::move(idx)});
  files.push_back({db.base + ".KDX", std::move(pair.kdx)});
  files.push_back({db.base + ".KDT", std::move(pair.kdt)});
  files.push_back({db.base + ".PAK", std::move(pak)});
  AddSource(db, files);
  return reference_count;
}

}  // namespace

// A copy of the plans without their vocabularies, made on the first call and in catalogue order.
// The reference stays valid until the program ends.
const std::vector<SampleDatabase>& SampleDatabases() {
  static const std::vector<SampleDatabase> databases = [] {
    std::vector<SampleDatabase> out;
    for (const DatabasePlan& plan : Catalogue()) out.push_back(plan.db);
    return out;
  }();
  return databases;
}

std::vector<SampleFile> BuildSampleInstallation(uint64_t seed) {
  std::vector<SampleFile> files;
  files.push_back({"ZARN.INI", Bytes(ZarnIni())});
  for (int c = 1; c <= 5; ++c) {
    const auto pool = ClassPool(c);
    if (IsMergedClass(c)) {
      Require(pool.size() <= keywords::kMaxKeywords, "class keywords do not fit one merge");
    }
    // Shared by the databases of one class, so the names an earlier one uses are closed to the
    // later ones. Changing a database can therefore alter those after it in its class, though not
    // other classes through this set.
    std::set<std::string> taken;
    size_t class_references = 0;
    for (const DatabasePlan& plan : Catalogue()) {
      if (plan.db.class_number != c) continue;
      // Each database has its own stream, from the seed and its base name, so extra draws in one
      // do not shift the numbers of the next. The multiplication binds tighter than the exclusive
      // or, which then mixes in the name's hash.
      Rng rng(seed * 0x9E3779B97F4A7C15ull ^ Fnv1a(plan.db.base));
      std::vector<Topic> topics = MakeTopics(plan, rng, taken);
      const std::vector<std::string> names = AssignKeywords(plan, pool, topics, rng);
      class_references += AddDatabaseFiles(plan, topics, names, rng, files);
    }
    if (IsMergedClass(c)) {
      // The number of references is known only after the random links are made, so this limit is
      // checked at the end, unlike the one on keywords.
      Require(class_references <= keywords::kMaxMergeReferences,
              "class references do not fit one merge");
    }
  }
  return files;
}

// Returns an empty string on success and a message otherwise. With force, files of the same name
// are replaced and others in the directory stay. A failure part way leaves the files written so
// far.
std::string WriteSampleInstallation(const std::filesystem::path& dir, uint64_t seed, bool force) {
  namespace fs = std::filesystem;
  // The overloads that take an error code do not throw for file system errors, so such failures
  // can be returned as text.
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return dir.string() + " exists and is not a directory";
    if (!force && !fs::is_empty(dir, ec)) {
      return dir.string() + " is not empty (use --force to write into it anyway)";
    }
  } else if (!fs::create_directories(dir, ec)) {
    return "cannot create " + dir.string() + ": " + ec.message();
  }
  for (const SampleFile& file : BuildSampleInstallation(seed)) {
    const fs::path path = dir / file.name;
    // Binary mode keeps the CR LF pairs and the image bytes from being translated on platforms
    // that do so.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    // Closed before the test because buffered bytes may reach the disk only now, and a full disk
    // would show up here. A failed open is caught by the same test, as the stream then stays in
    // its failed state.
    out.close();
    if (!out) return "cannot write " + path.string();
  }
  return {};
}

}  // namespace tools
