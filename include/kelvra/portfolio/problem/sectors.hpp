// Sectors from files, for universes too large to spell group by group: a
// file putting each asset in a sector and a file of limits per sector.
#ifndef KELVRA_PORTFOLIO_SECTORS_HPP
#define KELVRA_PORTFOLIO_SECTORS_HPP

#include <kelvra/portfolio/export.hpp>
#include <kelvra/portfolio/problem/problem.hpp>
#include <string>
#include <vector>

namespace kelvra::portfolio {

// One Group per line of limitsFile (CSV sector,min,max), named after the
// sector and holding the assets that sectorsFile (CSV asset,sector) puts in
// it, in the order of the files; a sector without limits and an asset in no
// sector bind nothing. A first line "asset,sector" or "sector,min,max" is a
// header and skipped; fields may be quoted as in CSV; a limit is a decimal
// number, -inf or inf (no limit). `assets` are the problem's names. Throws
// TableError naming the file, line and field for a file that cannot be read,
// a line without 2 (or 3) fields, an empty name, an asset not in `assets`,
// an asset or a sector listed twice, a sector that no asset is in, or a
// limit that is not a number.
KELVRA_PORTFOLIO_EXPORT std::vector<Group> read_sectors(
    const std::string& sectorsFile, const std::string& limitsFile,
    const std::vector<std::string>& assets);

}  // namespace kelvra::portfolio

#endif  // KELVRA_PORTFOLIO_SECTORS_HPP
