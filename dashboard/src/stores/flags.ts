// Feature flags kept in local storage, in the order the flags dock lists them.
export const FEATURE_FLAGS = [
  'featureTitleBadge',
  'featureStaleDigest',
  'featureSuggestionsBanner',
  'featureWorkspaceColours',
  'featureTimeSlider',
  'featureShowFilters',
  'featureRepoFilter',
  'featureProjectsHeader',
  'featureLaunchWorkspaces',
  'featureTableListView',
  'featureToolbarStats',
  'featureActionBar',
  'featureBackgroundAutoRefine',
  'featureBroadcastPrompt',
  'featureBlankSlate',
  'featureProjectPriority',
  'featureTagsColumn',
  'featureKelpifyColumn',
  'featureBlogColumn',
  'featureHeadingCounts',
  'featureIncludeLater',
  'featureOpenFolderOnMove',
] as const;

export type FeatureFlag = (typeof FEATURE_FLAGS)[number];
export type Flags = Record<FeatureFlag, boolean>;

export function defaultFlags(): Flags {
  const flags = {} as Flags;
  for (const f of FEATURE_FLAGS) flags[f] = f === 'featureHeadingCounts';
  return flags;
}
